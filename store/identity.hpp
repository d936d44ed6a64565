#pragma once
// What tells one file, and one state of it, from another: the identity the
// file system keeps for the file while it lives, and a fingerprint of the
// bytes of a product that a store never rewrites.

#include <cstdint>
#include <optional>
#include <vector>

#include "store/index.hpp"

namespace swathnote::store {

struct SavedRange;

inline constexpr uint64_t kUnknownGeneration = UINT64_MAX;

// What the file system tells of a file that stays the same while the file
// lives: a file replaced by another one at the same path, even one that got
// the same inode number, differs in its birth time or generation.
struct FileIdentity {
    uint64_t inode = 0;
    uint64_t birth_ns = 0;                     // 0 where the file system keeps none
    uint64_t generation = kUnknownGeneration;  // FS_IOC_GETVERSION, where there is one
};

// The identity of an open file.
std::optional<FileIdentity> identityOf(int fd);

// Whether `now` can be the file `recorded` was taken of: the same inode, and
// the same birth time and generation wherever both are known.
bool sameIdentity(const FileIdentity& recorded, const FileIdentity& now);

// The regions of a product of `length` bytes with this object index that a
// store never rewrites: the file's magic, the count of every index block and
// the link of every block but the last, and the small objects that the index
// names below `length` (at most kSmallObject bytes each, kStableLimit in all,
// in file order). Dataset data is never among them.
inline constexpr uint32_t kSmallObject = 65536;
inline constexpr uint64_t kStableLimit = 1u << 20;
std::vector<ByteRange> stableRegions(const std::vector<SavedRange>& index, uint64_t length);

// The fingerprint of the open file's bytes in those regions; nullopt when
// they cannot all be read.
std::optional<uint64_t> fingerprintOf(int fd, const std::vector<ByteRange>& regions);

}  // namespace swathnote::store
