#pragma once
// How much of a run is synced. A product that is on disk when the run starts
// is synced in an order that a power loss cannot turn into a damaged file. A
// product that the step before wrote and did not sync is not on disk yet: a
// power loss takes that step's writes whatever this run does, and syncing it
// would write out the whole granule, so a run on it syncs nothing and leaves
// its writes to the kernel's write-back with the rest of the file.

#include <cstdint>
#include <optional>

namespace swathnote::store {

enum class Durability {
    Synced,  // journal, directory and product synced in order
    Cached,  // nothing synced: the product is still in the page cache
};

// Pages of a file still to be written: dirty, or under write-back.
struct PendingPages {
    uint64_t dirty = 0;
    uint64_t writeback = 0;
};

// Pending pages up to this many are synced as part of the run: a product the
// step before only touched up is still cheap to put on disk.
inline constexpr uint64_t kPendingAllowance = 256;

// Where the pages are counted: the last 2 MiB of the file (all of a smaller
// one). A step that writes a granule writes its end last, and the end is
// where a run writes too, so a granule still in the page cache has its last
// pages pending whatever its size; counting only there costs the same for a
// 300 MB granule as for a small one (cachestat's cost grows with the pages
// it looks at). What it does not see are pages pending elsewhere only (a
// step that rewrote data in the middle of a granule and nothing near its
// end): such a product counts as on disk and is synced, and its first sync
// then waits for those pages too. It never counts a product on disk as one
// in the page cache unless its end is pending.
inline constexpr uint64_t kPendingWindow = 2u << 20;
static_assert(kPendingWindow / 4096 > kPendingAllowance, "a pending window can hold more than the allowance");

// The open file's pending pages in that window, as cachestat(2) tells them;
// nullopt where the kernel has no cachestat (Linux before 6.5) or the call
// fails.
std::optional<PendingPages> pendingPages(int fd);

// Synced unless more than the allowance of the product is known to be still
// in the page cache.
constexpr Durability durabilityFor(const std::optional<PendingPages>& pending) {
    if (!pending) return Durability::Synced;
    return pending->dirty + pending->writeback > kPendingAllowance ? Durability::Cached : Durability::Synced;
}

}  // namespace swathnote::store
