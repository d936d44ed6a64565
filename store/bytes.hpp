#pragma once
// The little-endian fields of the tool's own records: the journal beside a
// product and the report a child sends up its pipe. A reader never reads
// past its bytes; each call says whether the field was there whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace swathnote::store {

// Appends `value` as `width` bytes (1 to 8), least significant first.
void putUint(std::string& out, uint64_t value, int width);

// A 4-byte length, then the bytes.
void putText(std::string& out, std::string_view text);

class ByteReader {
  public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

    // A `width`-byte value, as putUint wrote it.
    bool uint(uint64_t& value, int width);
    bool uint32(uint32_t& value);
    bool int32(int32_t& value);
    // The next `length` bytes as they are.
    bool bytes(std::string& value, uint64_t length);
    // A length and its bytes, as putText wrote them.
    bool text(std::string& value);

    std::size_t left() const { return bytes_.size(); }
    bool done() const { return bytes_.empty(); }

  private:
    std::string_view bytes_;
};

}  // namespace swathnote::store
