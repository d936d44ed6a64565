#pragma once
// FNV-1a, enough to tell a whole journal from a torn or altered one, and one
// state of a file's bytes from another.

#include <cstdint>
#include <string>
#include <string_view>

namespace swathnote::store {

class Fnv {
  public:
    void add(std::string_view bytes) {
        for (char c : bytes) {
            hash_ ^= static_cast<unsigned char>(c);
            hash_ *= 1099511628211ull;
        }
    }
    // The value's eight bytes, least significant first.
    void add(uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash_ ^= (value >> (8 * i)) & 0xFF;
            hash_ *= 1099511628211ull;
        }
    }
    uint64_t value() const { return hash_; }

  private:
    uint64_t hash_ = 14695981039346656037ull;
};

}  // namespace swathnote::store
