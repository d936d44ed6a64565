#include "store/index.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <map>

namespace swathnote::store {

namespace {

constexpr unsigned char kMagic[4] = {0x0e, 0x03, 0x13, 0x01};
constexpr uint64_t kFirstBlock = 4;
constexpr uint32_t kBlockHeader = 6;
constexpr uint32_t kDescriptor = 12;

// The byte ranges taken so far (the magic and the blocks found), by offset
// to end: whether [from, to) runs into one of them.
bool overlaps(const std::map<uint64_t, uint64_t>& taken, uint64_t from, uint64_t to) {
    const auto after = taken.lower_bound(from);
    if (after != taken.end() && after->first < to) return true;
    return after != taken.begin() && std::prev(after)->second > from;
}

}  // namespace

std::optional<std::vector<ByteRange>> indexBlocks(const ReadAt& read, uint64_t file_size) {
    unsigned char magic[4];
    if (file_size < kFirstBlock + kBlockHeader || !read(0, magic, 4)) return std::nullopt;
    for (int i = 0; i < 4; ++i) {
        if (magic[i] != kMagic[i]) return std::nullopt;
    }

    std::vector<ByteRange> blocks;
    // Every block lies clear of the magic and of the others: a chain that
    // loops runs into itself, and the saved blocks are never more than the file.
    std::map<uint64_t, uint64_t> taken = {{0, kFirstBlock}};
    for (uint64_t at = kFirstBlock; at != 0;) {
        if (at + kBlockHeader > file_size || overlaps(taken, at, at + kBlockHeader)) return std::nullopt;
        unsigned char header[kBlockHeader];
        if (!read(at, header, kBlockHeader)) return std::nullopt;
        const auto count = static_cast<int16_t>(static_cast<uint16_t>(header[0] << 8 | header[1]));
        const uint32_t next = static_cast<uint32_t>(header[2]) << 24 | static_cast<uint32_t>(header[3]) << 16 |
                              static_cast<uint32_t>(header[4]) << 8 | header[5];
        if (count < 0) return std::nullopt;
        const uint32_t length = kBlockHeader + kDescriptor * static_cast<uint32_t>(count);
        if (at + length > file_size || overlaps(taken, at, at + length)) return std::nullopt;
        taken.emplace(at, at + length);
        blocks.push_back({at, length});
        at = next;
    }
    return blocks;
}

std::optional<std::vector<ByteRange>> indexBlocks(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return indexBlocks(
        [fd](uint64_t offset, void* into, uint32_t length) {
            return pread(fd, into, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
        },
        static_cast<uint64_t>(info.st_size));
}

}  // namespace swathnote::store
