/*
 * Tracks the streams open on one watched path and checks writes to them against the permitted
 * ranges. opened() records a stream, closing() drops it, and writing() calls the stop function
 * when a recorded stream is about to write outside those ranges. watch() has to come before the
 * file is opened, since opened() records nothing until a stop function is set.
 */
#include "worker/write_guard.hpp"

#include <cstring>
#include <utility>
#include <vector>

namespace swathnote::worker::guard {

namespace {

struct Guard {
    std::string path;
    Stop stop = nullptr;
    void* context = nullptr;
    store::Writable writable;      // what may be written; nothing before the first permit()
    std::vector<std::FILE*> streams;  // open for the product's path
};

Guard& theGuard() {
    static Guard guard;
    return guard;
}

}  // namespace

void watch(const std::string& path, Stop stop, void* context) {
    Guard& guard = theGuard();
    guard.path = path;
    guard.stop = stop;
    guard.context = context;
    guard.writable = {{}, UINT64_MAX};
}

void permit(store::Writable writable) {
    // No blocks with from at 0 would leave the whole file open from byte 0; the maximum leaves
    // nothing.
    if (writable.blocks.empty() && writable.from == 0) writable.from = UINT64_MAX;
    theGuard().writable = std::move(writable);
}

void opened(const char* path, std::FILE* stream) {
    Guard& guard = theGuard();
    if (stream != nullptr && guard.stop != nullptr && path != nullptr && guard.path == path) {
        guard.streams.push_back(stream);
    }
}

void closing(std::FILE* stream) {
    std::vector<std::FILE*>& streams = theGuard().streams;
    for (auto it = streams.begin(); it != streams.end(); ++it) {
        if (*it == stream) {
            // A later fopen may reuse this pointer for an unrelated file.
            streams.erase(it);
            return;
        }
    }
}

void writing(std::FILE* stream, std::size_t length) {
    Guard& guard = theGuard();
    if (length == 0 || guard.streams.empty()) return;
    bool watched = false;
    for (std::FILE* s : guard.streams) watched = watched || s == stream;
    if (!watched) return;
    const off_t at = ftello(stream);
    const uint64_t offset = at < 0 ? 0 : static_cast<uint64_t>(at);
    // When ftello fails the position is unknown, so the write is refused and reported at offset 0.
    if (at >= 0 && guard.writable.holds(offset, length)) return;
    guard.stop(offset, length, guard.context);
}

}  // namespace swathnote::worker::guard
