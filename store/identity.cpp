#include "store/identity.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "store/fnv.hpp"
#include "store/index_layout.hpp"
#include "store/journal_format.hpp"
#include "store/read_groups.hpp"

namespace swathnote::store {

using namespace layout;

std::optional<FileIdentity> identityOf(int fd) {
    struct statx info {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0) return std::nullopt;
    FileIdentity identity;
    identity.inode = info.stx_ino;
    if ((info.stx_mask & STATX_BTIME) != 0) {
        identity.birth_ns = static_cast<uint64_t>(info.stx_btime.tv_sec) * 1000000000ull + info.stx_btime.tv_nsec;
    }
    int generation = 0;
    if (ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) identity.generation = static_cast<uint32_t>(generation);
    return identity;
}

bool sameIdentity(const FileIdentity& recorded, const FileIdentity& now) {
    if (recorded.inode != now.inode) return false;
    if (recorded.birth_ns != 0 && now.birth_ns != 0 && recorded.birth_ns != now.birth_ns) return false;
    return recorded.generation == kUnknownGeneration || now.generation == kUnknownGeneration ||
           recorded.generation == now.generation;
}


std::vector<ByteRange> stableRegions(const std::vector<SavedRange>& index, uint64_t length) {
    // Sized once for the index's descriptors: grown step by step, the
    // vectors would touch twice the memory they end with.
    size_t descriptors = 0;
    for (const SavedRange& block : index) descriptors += block.bytes.size() / kDescriptor;
    std::vector<ByteRange> regions;
    regions.reserve(1 + index.size() + descriptors);
    regions.push_back({0, 4});
    std::vector<ByteRange> objects;
    objects.reserve(descriptors);
    for (size_t b = 0; b < index.size(); ++b) {
        const SavedRange& block = index[b];
        const bool last = b + 1 == index.size();
        regions.push_back({block.range.offset, last ? 2u : kBlockHeader});
        for (size_t at = kBlockHeader; at + kDescriptor <= block.bytes.size(); at += kDescriptor) {
            const auto tag = baseTag(static_cast<uint16_t>(bigEndian(block.bytes, at, 2)));
            const uint32_t offset = bigEndian(block.bytes, at + 4, 4);
            const uint32_t size = bigEndian(block.bytes, at + 8, 4);
            const bool data = std::find(std::begin(kDataTags), std::end(kDataTags), tag) != std::end(kDataTags);
            if (tag == kNullTag || data || size == 0 || size > kSmallObject ||
                uint64_t{offset} + size > length) {
                continue;
            }
            objects.push_back({offset, size});
        }
    }
    // In file order; an object that overlaps the index or one already taken
    // is left out, so that every byte is read once and no index byte is read.
    std::sort(objects.begin(), objects.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    // The blocks by offset: they share no byte, so they end in that order
    // too, and one pass over both finds the block each object could meet.
    std::vector<ByteRange> blocks;
    blocks.reserve(index.size());
    for (const SavedRange& block : index) blocks.push_back(block.range);
    std::sort(blocks.begin(), blocks.end(), [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    size_t next_block = 0;
    uint64_t taken = 0;
    uint64_t end = 0;
    for (const ByteRange& object : objects) {
        while (next_block < blocks.size() && blocks[next_block].offset + blocks[next_block].length <= object.offset) {
            ++next_block;
        }
        const bool overlaps_index =
            next_block < blocks.size() && blocks[next_block].offset < object.offset + object.length;
        if (overlaps_index || object.offset < end || object.offset < 4) continue;
        if (taken + object.length > kStableLimit) break;
        regions.push_back(object);
        taken += object.length;
        end = object.offset + object.length;
    }
    return regions;
}

std::optional<uint64_t> fingerprintOf(int fd, const std::vector<ByteRange>& regions) {
    Fnv fnv;
    const std::vector<ReadGroup> groups = readGroups(regions);
    // One buffer for the largest group, filled by each read and never
    // cleared.
    uint64_t largest = 0;
    for (const ReadGroup& group : groups) largest = std::max(largest, group.end - group.offset);
    const std::unique_ptr<char[]> buffer(new char[largest]);
    for (const ReadGroup& group : groups) {
        const size_t length = group.end - group.offset;
        if (pread(fd, buffer.get(), length, static_cast<off_t>(group.offset)) != static_cast<ssize_t>(length)) {
            return std::nullopt;
        }
        const std::string_view span(buffer.get(), length);
        for (size_t i = group.first; i < group.last; ++i) {
            fnv.add(regions[i].offset);
            fnv.add(span.substr(regions[i].offset - group.offset, regions[i].length));
        }
    }
    return fnv.value();
}

}  // namespace swathnote::store
