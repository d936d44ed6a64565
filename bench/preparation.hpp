#pragma once
// How a product stands when a run starts, and the file work that puts a copy
// of it so, outside the timing.

#include <string>

namespace swathnote::bench {

enum class State {
    OnDisk,            // a fresh copy, synced: the run pays for its own writes only
    JustWritten,       // a new file, still in the page cache, as the step before left it
    RewrittenInPlace,  // an existing file truncated and written again, not synced
};

const char* nameOf(State state);

// Puts a copy of `from` at `to` in that state. Whatever else is pending is
// written out first, outside the timing, so that each run meets only its
// own product's pages.
void prepare(State state, const std::string& from, const std::string& to);

// A copy synced just now can leave the disk busy with it for a few
// milliseconds more (on a VM, 5 ms after a copy of 300 MB), and the next
// sync on that disk, the run's first, would wait for the copy: a cost of the
// bench's preparation that only a program that syncs pays, and not one a
// granule synced by the step before meets. One block rewritten in place
// beside the copy and synced waits for it instead, outside the timing.
// Returns how long that took, in ms.
double settle(const std::string& copy);

// A file's size in bytes, -1 when it is not there.
long long sizeOf(const std::string& path);

}  // namespace swathnote::bench
