/*
 * Replays a run's journal, rewrite and sync sequence on scratch files and times each round. The
 * product is only read, once, for its snapshot; every round then starts from a newly made scratch
 * file.
 */
#include "bench/sync_timing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "bench/timing.hpp"
#include "store/io.hpp"
#include "store/journal.hpp"

namespace swathnote::bench {

std::vector<double> runSyncs(const std::string& product, const std::string& scratch, long long added, int times) {
    std::vector<double> ms;
    const int source = open(product.c_str(), O_RDONLY);
    const auto snapshot = store::snapshotOf(source);
    close(source);
    if (!snapshot) return ms;
    const std::string journal_bytes = store::encodeJournal(*snapshot);
    const std::string journal = scratch + ".journal";
    // A negative count is taken as nothing to append.
    const std::string added_bytes(static_cast<size_t>(std::max(0ll, added)), 'x');
    for (int i = 0; i < times; ++i) {
        unlink(scratch.c_str());
        int fd = open(scratch.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        // Gives the file the product's length without writing data, so only the saved blocks below
        // take up space.
        if (ftruncate(fd, static_cast<off_t>(snapshot->length)) != 0) break;
        for (const store::SavedRange& block : snapshot->saved) {
            if (pwrite(fd, block.bytes.data(), block.bytes.size(), static_cast<off_t>(block.range.offset)) < 0) break;
        }
        // Done before the clock starts, so the timed rewrite meets blocks already on disk and does
        // not pay for creating the file.
        fsync(fd);
        store::syncDirectoryOf(scratch);
        const auto start = std::chrono::steady_clock::now();
        // O_EXCL needs the journal to be absent, which the unlink at the end of each round
        // provides.
        const int j = open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (write(j, journal_bytes.data(), journal_bytes.size()) < 0) break;
        fsync(j);
        close(j);
        // Makes the journal's directory entry durable before the blocks it covers are rewritten.
        store::syncDirectoryOf(scratch);
        for (const store::SavedRange& block : snapshot->saved) {
            if (pwrite(fd, block.bytes.data(), block.bytes.size(), static_cast<off_t>(block.range.offset)) < 0) break;
        }
        if (pwrite(fd, added_bytes.data(), added_bytes.size(), static_cast<off_t>(snapshot->length)) < 0) break;
        fdatasync(fd);
        unlink(journal.c_str());
        store::syncDirectoryOf(scratch);
        ms.push_back(millisecondsSince(start));
        close(fd);
    }
    unlink(scratch.c_str());
    unlink(journal.c_str());
    return ms;
}

}  // namespace swathnote::bench
