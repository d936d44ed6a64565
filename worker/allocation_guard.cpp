#include "worker/allocation_guard.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "worker/protocol.hpp"
#include "platform/sanitizers.hpp"
#include "platform/worker_limits.hpp"

#ifdef SWATHNOTE_SANITIZED
#include <sanitizer/asan_interface.h>
// The sanitizers' allocator interface, which GCC installs no header for.
extern "C" {
size_t __sanitizer_get_current_allocated_bytes(void);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif

namespace swathnote::worker {

namespace {

[[noreturn]] void outOfMemory() { _exit(protocol::kWorkerOutOfMemory); }

// An allocation that came back empty though bytes were asked for: the
// memory is spent (one of no bytes may come back empty, and realloc frees
// then; a calloc whose size overflows asked for more than there is).
[[maybe_unused]] inline void check(const void* allocated, bool asked) {
    if (allocated == nullptr && asked) outOfMemory();
}

#ifdef SWATHNOTE_SANITIZED
constexpr size_t kBudget = static_cast<size_t>(platform::kWorkerDataMiB) << 20;

void afterAllocation(const volatile void*, size_t) {
    if (__sanitizer_get_current_allocated_bytes() > kBudget) outOfMemory();
}
// The sanitizer installs the two hooks together, or neither.
void afterFree(const volatile void*) {}

// A single allocation larger than the sanitizer's allocator makes, or one
// the system would not map, ends in its report: the same end.
void onReport(const char* report) {
    if (std::strstr(report, "allocation-size-too-big") != nullptr ||
        std::strstr(report, "out-of-memory") != nullptr || std::strstr(report, "rss-limit-exceeded") != nullptr) {
        outOfMemory();
    }
}
#endif

}  // namespace

void guardAllocations() {
#ifdef SWATHNOTE_SANITIZED
    __sanitizer_install_malloc_and_free_hooks(afterAllocation, afterFree);
    __asan_set_error_report_callback(onReport);
#endif
}

}  // namespace swathnote::worker

#if defined(SWATHNOTE_SANITIZED)
// The sanitizer's allocator stands in for the C library's: nothing to wrap.
#elif defined(SWATHNOTE_WRAPPED_ALLOCATOR)
// The whole-linked worker: every call to these in the program, the C
// library's own included, was linked to the wrappers.
extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);

void* __wrap_malloc(size_t size) {
    void* allocated = __real_malloc(size);
    swathnote::worker::check(allocated, size != 0);
    return allocated;
}
void* __wrap_calloc(size_t count, size_t size) {
    void* allocated = __real_calloc(count, size);
    swathnote::worker::check(allocated, count != 0 && size != 0);
    return allocated;
}
void* __wrap_realloc(void* block, size_t size) {
    void* allocated = __real_realloc(block, size);
    swathnote::worker::check(allocated, size != 0);
    return allocated;
}
}
#else
// A worker that loads its libraries: these come first in the order the
// dynamic linker looks in, so the libraries' calls reach them too, and
// they call the C library's own.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size) noexcept {
    void* allocated = __libc_malloc(size);
    swathnote::worker::check(allocated, size != 0);
    return allocated;
}
void* calloc(size_t count, size_t size) noexcept {
    void* allocated = __libc_calloc(count, size);
    swathnote::worker::check(allocated, count != 0 && size != 0);
    return allocated;
}
void* realloc(void* block, size_t size) noexcept {
    void* allocated = __libc_realloc(block, size);
    swathnote::worker::check(allocated, size != 0);
    return allocated;
}
}
#endif
