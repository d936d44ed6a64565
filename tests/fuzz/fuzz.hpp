#pragma once
// What the fuzz targets share. Each target is one LLVMFuzzerTestOneInput that
// calls a parser of outside bytes as the tool calls it and checks what must
// hold of its result. libFuzzer calls it in `make fuzz`; the replay driver
// (replay.cpp) calls it on the seeds and the saved findings in `make test`.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace swathnote::fuzz {

inline std::string_view bytesOf(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Ends the run as a crash, which both libFuzzer and the replay report, when
// a property does not hold.
inline void check(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", property);
    std::abort();
}

// Takes a little-endian value of `width` bytes off the front of `input`;
// 0 for the bytes that are missing.
inline uint64_t take(std::string_view& input, std::size_t width) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < width && i < input.size(); ++i) {
        value |= static_cast<uint64_t>(static_cast<unsigned char>(input[i])) << (8 * i);
    }
    input.remove_prefix(width < input.size() ? width : input.size());
    return value;
}

}  // namespace swathnote::fuzz
