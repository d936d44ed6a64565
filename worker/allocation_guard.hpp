#pragma once
// The worker's allocations, watched: when the memory the worker may have
// (platform/worker_limits.hpp) runs out, the allocation that fails ends the
// worker at once with an exit code of its own (protocol::kWorkerOutOfMemory), before
// the library can take the failure for something else or write a byte
// more. In the ordinary build every malloc, calloc and realloc of the
// worker, the library's among them, goes through a check of what the
// allocator returned (linked in by -Wl,--wrap in the whole-linked worker,
// put before the C library's in one that loads its libraries); in a build
// with AddressSanitizer, whose allocator counts what it has handed out, a
// hook on each allocation checks that count, and the sanitizer's own
// report of an allocation it cannot make is taken for the same end.

namespace swathnote::worker {

// Starts the watch where the build needs it started (AddressSanitizer's
// hooks); elsewhere the wrappers are always in place.
void guardAllocations();

}  // namespace swathnote::worker
