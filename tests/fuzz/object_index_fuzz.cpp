// The object index of a product's bytes, as the journal saves it:
// store::indexBlocks over the input taken as a whole file, and as the start
// of a longer file whose further bytes cannot be read (a file cut short
// between its size and its reads). A chain it accepts lies inside the file,
// after the magic, starting at byte 4, with no block overlapping another, so
// the bytes a journal saves are never more than the file holds.

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "store/index.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace {

using swathnote::fuzz::check;
using swathnote::store::ByteRange;

std::optional<std::vector<ByteRange>> indexOf(std::string_view bytes, uint64_t file_size) {
    return swathnote::store::indexBlocks(
        [bytes](uint64_t offset, void* into, uint32_t length) {
            if (offset > bytes.size() || length > bytes.size() - offset) return false;
            std::memcpy(into, bytes.data() + offset, length);
            return true;
        },
        file_size);
}

void checkSound(const std::vector<ByteRange>& blocks, uint64_t file_size) {
    check(!blocks.empty() && blocks.front().offset == 4, "the chain starts at byte 4");
    std::vector<ByteRange> sorted = blocks;
    std::sort(sorted.begin(), sorted.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    uint64_t end = 4;  // the magic
    uint64_t saved = 0;
    for (const ByteRange& block : sorted) {
        check(block.length >= 6, "a block holds its header");
        check(block.offset >= end, "blocks overlap neither the magic nor each other");
        end = block.offset + block.length;
        check(end <= file_size, "blocks lie inside the file");
        saved += block.length;
    }
    check(saved <= file_size, "the saved bytes are no more than the file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = swathnote::fuzz::bytesOf(data, size);
    if (const auto blocks = indexOf(bytes, size)) checkSound(*blocks, size);
    const uint64_t longer = size + 4096;
    if (const auto blocks = indexOf(bytes, longer)) checkSound(*blocks, longer);
    return 0;
}
