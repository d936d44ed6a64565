#pragma once
// A 64-bit FNV-1a digest of bytes, as text: what field_reader prints for
// each field it reads, and what the tests work out from the values they
// expect.

#include <cstdint>
#include <cstdio>
#include <string>

namespace swathnote::testing {

inline std::string digestOf(const char* bytes, std::size_t length) {
    uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

inline std::string digestOf(const std::string& bytes) { return digestOf(bytes.data(), bytes.size()); }

}  // namespace swathnote::testing
