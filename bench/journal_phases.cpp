/*
 * Times the steps of the store's journal one by one and prints a row for each. printJournalPhases
 * makes a copy of the full product on disk and opens it read-only; timePhases then runs the steps
 * against that copy, each with a small function that sets whether a journal is there beforehand.
 * The sizes in the heading come from a separate snapshot taken after the timing, so working them
 * out doesn't fall into a measured phase. Journal and copy are both removed by the end.
 */
#include "bench/journal_phases.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/preparation.hpp"
#include "bench/progress.hpp"
#include "bench/settings.hpp"
#include "bench/statistics.hpp"
#include "bench/timing.hpp"
#include "store/durability.hpp"
#include "store/journal.hpp"

namespace swathnote::bench {
namespace {

// A line of the table. The timings are kept unreduced, because the median and the spread are both
// worked out from them when the row is printed.
struct Row {
    const char* label;
    std::vector<double> ms;
};

// The phases, timed on the product open at `fd`, its journal at `journal`.
std::vector<Row> timePhases(const std::string& copy, const std::string& journal, int fd, int times) {
    const auto nothing = [] {};
    const auto none = [&] { unlink(journal.c_str()); };
    // Removes the old journal before making a new one, so that the phase finds one made from the
    // product at `fd` as it is now.
    const auto journal_there = [&] {
        unlink(journal.c_str());
        store::createJournal(journal, fd, store::Durability::Synced);
    };
    std::vector<Row> rows;
    rows.push_back({"cachestat of the product", phase(times, nothing, [&] { store::pendingPages(fd); })});
    rows.push_back({"looked for at the start, none there",
                    phase(times, none, [&] { store::recover(journal, fd, copy); })});
    rows.push_back({"snapshot: identity, index, tail, fingerprint",
                    phase(times, nothing, [&] { store::snapshotOf(fd); })});
    rows.push_back({"created and synced, with its directory",
                    phase(times, none, [&] { store::createJournal(journal, fd, store::Durability::Synced); })});
    rows.push_back({"created, not synced (product in the page cache)",
                    phase(times, none, [&] { store::createJournal(journal, fd, store::Durability::Cached); })});
    rows.push_back({"removed, directory synced",
                    phase(times, journal_there, [&] { store::removeJournal(journal, store::Durability::Synced); })});
    // Nothing has written to the copy since its journal was made, so this is recovery's cost when
    // there is nothing to put back.
    rows.push_back({"matched and found unneeded at the next run",
                    phase(times, journal_there, [&] { store::recover(journal, fd, copy); })});
    return rows;
}

// The product's journal as a run would make it.
std::optional<store::Journal> snapshotAt(const std::string& path) {
    // Opens the path anew, since the descriptor used for the timing is closed by then. An empty
    // result makes the heading show zeros.
    const int fd = open(path.c_str(), O_RDONLY);
    auto snapshot = store::snapshotOf(fd);
    close(fd);
    return snapshot;
}

}  // namespace

void printJournalPhases(const Settings& settings, const char* kind, Progress& progress) {
    const std::string full = settings.fullOf(kind);
    const std::string copy = settings.work + "/" + kind + ".journal.hdf";
    const int times = settings.pairs;
    progress.show("journal phases on %s", full.c_str());
    const std::string journal = copy + ".swathnote-journal";
    prepare(State::OnDisk, full, copy);
    const int fd = open(copy.c_str(), O_RDONLY);
    unlink(journal.c_str());
    // Writes out what is still waiting in the page cache, the fresh copy included, so that it
    // doesn't weigh on the synced phases.
    sync();
    const std::vector<Row> rows = timePhases(copy, journal, fd, times);
    close(fd);
    unlink(journal.c_str());

    const auto snapshot = snapshotAt(copy);
    uint64_t stable = 0;
    if (snapshot) {
        for (const store::ByteRange& region : store::stableRegions(snapshot->saved, snapshot->length)) {
            stable += region.length;
        }
    }
    progress.clear();
    std::printf("\njournal phases on %s (%.1f MB, on disk; %zu index blocks, %zu bytes saved, %llu bytes "
                "fingerprinted), median of %d in ms:\n",
                full.c_str(), sizeOf(full) / 1e6, snapshot ? snapshot->saved.size() : 0,
                snapshot ? store::encodeJournal(*snapshot).size() : 0, static_cast<unsigned long long>(stable),
                times);
    for (const Row& row : rows) std::printf("  %-50s %8.3f  (%s)\n", row.label, median(row.ms), spread(row.ms).c_str());
    shell("rm -f '" + copy + "'");
}

}  // namespace swathnote::bench
