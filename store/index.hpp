#pragma once
// The object index of an HDF4 file: a chain of DD blocks, the only bytes of
// an existing file that the library rewrites in place when it stores changes
// (new objects, and new blocks, are appended at the end of the file).
//
// Layout, big-endian: the 4-byte magic 0e 03 13 01, then at offset 4 the
// first block. A block is a 2-byte count of descriptors, the 4-byte offset of
// the next block (0 ends the chain), and that many 12-byte descriptors.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace swathnote::store {

struct ByteRange {
    uint64_t offset = 0;
    uint32_t length = 0;
};

// Reads `length` bytes at `offset`; false when they cannot all be read.
using ReadAt = std::function<bool(uint64_t offset, void* into, uint32_t length)>;

// The blocks of the chain in the order it links them, or nullopt when the
// file has no HDF4 magic or its chain is not sound: a block beyond the end of
// the file, a negative count, or a block that overlaps the magic or another
// block (as a chain that loops does).
std::optional<std::vector<ByteRange>> indexBlocks(const ReadAt& read, uint64_t file_size);

// The same for an open file descriptor.
std::optional<std::vector<ByteRange>> indexBlocks(int fd);

}  // namespace swathnote::store
