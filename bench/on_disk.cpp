/*
 * Runs the tool and the floor on each kind of product and prints their times side by side, with a
 * limit made of the floor's time and the syncs'. For each kind, firstAndSecondRun has to come
 * first: it saves the texts the floor is given in timeRounds and instructionRatio, and the bytes
 * it finds added go to runSyncs. timeRounds keeps the single samples, and printKind reduces them
 * to medians, spreads and peaks. The runs of a kind share one copy path, so they must follow one
 * another, each on a newly prepared copy where a first conversion is measured.
 */
#include "bench/on_disk.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/instructions.hpp"
#include "bench/preparation.hpp"
#include "bench/progress.hpp"
#include "bench/settings.hpp"
#include "bench/statistics.hpp"
#include "bench/sync_timing.hpp"
#include "bench/timing.hpp"

namespace swathnote::bench {
namespace {

// The bytes a first run on the product adds, and a second run on the
// converted one.
struct Added {
    long long first = 0;
    long long second = 0;
};

// What a run writes, and the texts of the converted product saved for the
// floor to write the same.
Added firstAndSecondRun(const Settings& settings, const char* kind) {
    const std::string full = settings.fullOf(kind);
    const std::string copy = settings.copyOf(kind);
    const std::string texts = settings.textsOf(kind);
    prepare(State::OnDisk, full, copy);
    timed({settings.tool, copy});
    Added added;
    added.first = sizeOf(copy) - sizeOf(full);
    // The second run starts from the converted copy, so its growth is measured from this size, not
    // from the full product's. Sizes of 1000, then 1300, then 1300 bytes give 300 for the first
    // run and 0 for the second.
    const long long converted = sizeOf(copy);
    timed({settings.tool, copy});
    added.second = sizeOf(copy) - converted;
    shell("rm -rf '" + texts + "' && mkdir -p '" + texts + "'");
    // Has to follow the tool's runs, since the texts are read from the converted copy.
    timed({settings.floor, "--texts", copy, texts});
    return added;
}

// The samples of one kind. Each round adds one entry to every list except `settled`, which gets
// two, from the runs on the full product: 10 rounds leave 20 waits.
struct Rounds {
    std::vector<Sample> tool;
    std::vector<Sample> floor;
    std::vector<Sample> unwritten;  // the tool on the product with no data
    std::vector<double> ratios;     // tool / floor, a round
    std::vector<double> settled;    // settle()'s ms before each run
    std::vector<double> speed;      // the calibration's ms, a round
};

// Each round runs the tool and the floor on the full product and the tool
// on the unwritten one, in an order that turns from round to round, so that
// a drift of the machine falls on all three alike.
Rounds timeRounds(const Settings& settings, const char* kind, int done, Progress& progress) {
    const std::string full = settings.fullOf(kind);
    const std::string unwritten = settings.unwrittenOf(kind);
    const std::string copy = settings.copyOf(kind);
    const std::string texts = settings.textsOf(kind);
    Rounds rounds;
    for (int round = 0; round < settings.pairs; ++round) {
        progress.show("%s (%d of 5), on disk: round %d of %d", kind, done, round + 1, settings.pairs);
        rounds.speed.push_back(calibration());
        Sample ours;
        Sample bare;
        Sample empty;
        for (int turn = 0; turn < 3; ++turn) {
            // Round 0 runs tool, floor, unwritten; round 1 floor, unwritten, tool; round 2
            // unwritten, tool, floor. After three rounds each has stood once in every place, so a
            // number of pairs divisible by three balances the order fully.
            switch ((turn + round) % 3) {
                case 0:
                    prepare(State::OnDisk, full, copy);
                    rounds.settled.push_back(settle(copy));
                    ours = timed({settings.tool, copy});
                    break;
                case 1:
                    prepare(State::OnDisk, full, copy);
                    rounds.settled.push_back(settle(copy));
                    bare = timed({settings.floor, copy, texts});
                    break;
                default:
                    prepare(State::OnDisk, unwritten, copy);
                    // Waits as the other two cases do, so that all three runs start from the same
                    // state of the disk.
                    settle(copy);
                    empty = timed({settings.tool, copy});
                    break;
            }
        }
        rounds.tool.push_back(ours);
        rounds.floor.push_back(bare);
        rounds.unwritten.push_back(empty);
        // Divides within the round, so that a slow spell which hits both runs largely cancels out.
        // The median of these ratios can differ from the ratio of the two medians printed beside
        // it.
        rounds.ratios.push_back(ours.wall_ms / bare.wall_ms);
    }
    return rounds;
}

// The most instructions the tool may spend for the floor's one.
constexpr double kInstructionLimit = 1.19;

// The tool's instructions over the floor's on the full product; 0 without
// callgrind.
double instructionRatio(const Settings& settings, const char* kind, int done, Progress& progress) {
    if (!settings.have_callgrind) return 0;
    progress.show("%s (%d of 5): counting instructions", kind, done);
    const std::string full = settings.fullOf(kind);
    const std::string copy = settings.copyOf(kind);
    const std::string counts = settings.work + "/cg";
    prepare(State::OnDisk, full, copy);
    const long long ours = instructions({settings.tool, copy}, counts);
    // The counted run has converted the copy, so the floor gets a fresh one. `counts` can be used
    // again, because instructions() empties it and has already returned its total.
    prepare(State::OnDisk, full, copy);
    const long long bare = instructions({settings.floor, copy, settings.textsOf(kind)}, counts);
    // A floor count of 0 means no totals were found; the 0 returned then makes printKind leave out
    // the line on instructions.
    return bare > 0 ? static_cast<double>(ours) / bare : 0;
}

// The highest peak of all the rounds in KB, not a median; 0 when there are no samples.
long peakOf(const std::vector<Sample>& samples) {
    long peak = 0;
    for (const Sample& s : samples) peak = std::max(peak, s.rss_kb);
    return peak;
}

void printKind(const char* kind, long long size, const Rounds& rounds, const Added& added, double sync_ms,
               double instruction_ratio) {
    const double tool_ms = median(field(rounds.tool, wallOf));
    const double floor_ms = median(field(rounds.floor, wallOf));
    std::printf("%-9s %9.1f %12.2f %9s %12.2f %7s %9.2f %9.2f %9.2f %9ld %9ld %8lld %8lld %8.2f %7.2f\n", kind,
                size / 1e6, tool_ms, spread(field(rounds.tool, wallOf)).c_str(), floor_ms,
                spread(field(rounds.floor, wallOf)).c_str(), median(rounds.ratios),
                median(field(rounds.tool, cpuOf)), median(field(rounds.floor, cpuOf)), peakOf(rounds.tool),
                peakOf(rounds.floor), added.first, added.second, tool_ms / median(field(rounds.unwritten, wallOf)),
                instruction_ratio);
    // With a floor of 40 ms, syncs of 10 ms and a tool run of 55 ms, the limit is 50 ms and tool /
    // limit is 1.10; above 1 the tool costs more than the library work and its syncs together.
    const double limit = floor_ms + sync_ms;
    std::printf("%-9s the run's syncs here %.2f ms; limit (floor + syncs) %.2f ms; tool / limit %.2f\n", "",
                sync_ms, limit, tool_ms / limit);
    if (instruction_ratio > 0) {
        std::printf("%-9s instructions tool / floor %.2f (at most %.2f: %s)\n", "", instruction_ratio,
                    kInstructionLimit, instruction_ratio <= kInstructionLimit ? "met" : "NOT MET");
    }
    std::printf("%-9s before each run, a block synced beside the fresh copy waited %.2f ms (%s) for the disk\n",
                "", median(rounds.settled), spread(rounds.settled).c_str());
    printSpeed(rounds.speed);
    printRatios(rounds.ratios);
}

}  // namespace

void printOnDisk(const Settings& settings, Progress& progress) {
    std::printf("product on disk (synced before each run):\n");
    // These widths repeat those of the row in printKind, so a column has to be changed in both
    // places.
    std::printf("%-9s %9s %12s %9s %12s %7s %9s %9s %9s %9s %9s %8s %8s %8s %7s\n", "kind", "size MB",
                "tool ms", "spread", "floor ms", "spread", "ratio", "tool cpu", "floor cpu", "tool KB",
                "floor KB", "+1st B", "+2nd B", "full/unw", "Ir rat");
    // Standard output may be a file or a pipe, which is buffered in blocks; flushing shows the
    // heading before the long runs begin.
    std::fflush(stdout);
    int done = 0;
    for (const char* kind : kKinds) {
        ++done;
        progress.show("%s (%d of 5): a first and a second run", kind, done);
        const Added added = firstAndSecondRun(settings, kind);
        const Rounds rounds = timeRounds(settings, kind, done, progress);
        progress.show("%s (%d of 5): timing the syncs of a run", kind, done);
        const std::vector<double> syncs =
            runSyncs(settings.fullOf(kind), settings.work + "/" + kind + ".syncs", added.first, settings.pairs);
        // Without sync timings the limit falls back to the floor's time alone.
        const double sync_ms = syncs.empty() ? 0 : median(syncs);
        const double instruction_ratio = instructionRatio(settings, kind, done, progress);
        progress.clear();
        printKind(kind, sizeOf(settings.fullOf(kind)), rounds, added, sync_ms, instruction_ratio);
        std::fflush(stdout);
        const std::string copy = settings.copyOf(kind);
        shell("rm -f '" + copy + "' '" + copy + ".settle'");
    }
}

}  // namespace swathnote::bench
