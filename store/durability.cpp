#include "store/durability.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace swathnote::store {

namespace {

// cachestat(2), which glibc does not wrap yet.
#ifndef SYS_cachestat
#if defined(__x86_64__) || defined(__aarch64__)
#define SYS_cachestat 451
#endif
#endif

struct CachestatRange {
    uint64_t offset;
    uint64_t length;  // 0: to the end of the file
};

struct Cachestat {
    uint64_t nr_cache;
    uint64_t nr_dirty;
    uint64_t nr_writeback;
    uint64_t nr_evicted;
    uint64_t nr_recently_evicted;
};

}  // namespace

std::optional<PendingPages> pendingPages(int fd) {
#ifdef SYS_cachestat
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::nullopt;
    const auto size = static_cast<uint64_t>(info.st_size);
    CachestatRange range{size > kPendingWindow ? size - kPendingWindow : 0, 0};
    Cachestat stat{};
    if (syscall(SYS_cachestat, fd, &range, &stat, 0u) != 0) return std::nullopt;
    return PendingPages{stat.nr_dirty, stat.nr_writeback};
#else
    (void)fd;
    return std::nullopt;
#endif
}

}  // namespace swathnote::store
