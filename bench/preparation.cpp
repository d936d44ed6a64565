/*
 * Puts a copy of a product into a chosen page-cache state and offers the small measurements around
 * that. prepare() works by the order of removal, copying and syncing, using the two helpers above
 * it. settle() and sizeOf() touch the file system but keep no state in memory.
 */
#include "bench/preparation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "bench/timing.hpp"

namespace swathnote::bench {
namespace {

void copyBytes(const std::string& from, const std::string& to, std::ios::openmode mode) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | mode);
    out << in.rdbuf();
}

void syncPath(const std::string& path) {
    // A read-only descriptor is enough: fsync writes the file's dirty pages whichever descriptor
    // dirtied them.
    const int fd = open(path.c_str(), O_RDONLY);
    fsync(fd);
    close(fd);
}

}  // namespace

const char* nameOf(State state) {
    switch (state) {
        case State::OnDisk:
            return "on disk";
        case State::JustWritten:
            return "just written";
        case State::RewrittenInPlace:
            return "rewritten in place";
    }
    return "?";
}

void prepare(State state, const std::string& from, const std::string& to) {
    switch (state) {
        case State::OnDisk:
            copyBytes(from, to, std::ios::trunc);
            syncPath(to);
            break;
        case State::JustWritten:
            unlink(to.c_str());
            // Comes before the copy, so that afterwards the copy's own pages are what is left
            // pending.
            sync();
            copyBytes(from, to, std::ios::trunc);
            break;
        case State::RewrittenInPlace:
            copyBytes(from, to, std::ios::trunc);
            // Gives the first copy its blocks on disk, so the second truncates and replaces a
            // stored file.
            sync();
            copyBytes(from, to, std::ios::trunc);
            break;
    }
}

double settle(const std::string& copy) {
    const std::string scratch = copy + ".settle";
    // Neither truncated nor removed, so later calls overwrite the same block.
    const int fd = open(scratch.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) return 0;
    const std::string block(4096, 's');
    const auto start = std::chrono::steady_clock::now();
    const bool written = pwrite(fd, block.data(), block.size(), 0) == static_cast<ssize_t>(block.size());
    fdatasync(fd);
    const double ms = millisecondsSince(start);
    close(fd);
    return written ? ms : 0;
}

long long sizeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

}  // namespace swathnote::bench
