#pragma once
// Small objects of a product mostly lie side by side: ranges that follow
// each other within a page, up to 1 MiB from the first of them, are read
// together in one call.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace swathnote::store {

// Ranges [first, last) of a list, read as the bytes [offset, end).
struct ReadGroup {
    size_t first = 0;
    size_t last = 0;
    uint64_t offset = 0;
    uint64_t end = 0;
};

// The groups of `ranges` (anything with an offset and a length), in their
// order: a range that lies before the end of the one before it, or more than
// a page after it, begins a group of its own.
template <typename Range>
std::vector<ReadGroup> readGroups(const std::vector<Range>& ranges) {
    constexpr uint64_t kGap = 4096;
    constexpr uint64_t kSpan = 1u << 20;
    std::vector<ReadGroup> groups;
    for (size_t i = 0; i < ranges.size();) {
        ReadGroup group{i, i + 1, ranges[i].offset, uint64_t{ranges[i].offset} + ranges[i].length};
        for (; group.last < ranges.size(); ++group.last) {
            const uint64_t offset = ranges[group.last].offset;
            const uint64_t end = offset + ranges[group.last].length;
            if (offset < group.end || offset - group.end > kGap || end - group.offset > kSpan) break;
            group.end = end;
        }
        groups.push_back(group);
        i = group.last;
    }
    return groups;
}

}  // namespace swathnote::store
