/*
 * Compares the tool with the floor program on products that were not synced, and prints a row per
 * state and kind. timePairs() gathers the runs of one row in rounds, each timing both programs on
 * freshly prepared copies; printUnsynced() reduces them to medians and ranges.
 */
#include "bench/unsynced.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "bench/preparation.hpp"
#include "bench/progress.hpp"
#include "bench/settings.hpp"
#include "bench/statistics.hpp"
#include "bench/timing.hpp"

namespace swathnote::bench {
namespace {

// The tool and the floor on the full product in one state, `pairs` times
// each, in turns.
struct Pairs {
    // The four lists run in step: index i in each belongs to round i.
    std::vector<Sample> tool;
    std::vector<Sample> floor;
    std::vector<double> ratios;
    std::vector<double> speed;  // the calibration's ms, a round
};

Pairs timePairs(const Settings& settings, State state, int pairs, const char* kind, Progress& progress) {
    const std::string full = settings.fullOf(kind);
    const std::string copy = settings.copyOf(kind);
    const std::string texts = settings.textsOf(kind);
    Pairs result;
    for (int round = 0; round < pairs; ++round) {
        progress.show("%s, %s: pair %d of %d", kind, nameOf(state), round + 1, pairs);
        // Taken before the round's runs, so a slow spell of the machine can be seen beside their
        // ratio.
        result.speed.push_back(calibration());
        Sample ours;
        Sample bare;
        for (int turn = 0; turn < 2; ++turn) {
            // Repeated for each turn, so the second program does not meet the file as the first
            // one left it.
            prepare(state, full, copy);
            // The order alternates: round 0 runs the tool first, round 1 the floor, so neither
            // always gains from going second.
            if ((turn + round) % 2 == 0) {
                ours = timed({settings.tool, copy});
            } else {
                bare = timed({settings.floor, copy, texts});
            }
        }
        result.tool.push_back(ours);
        result.floor.push_back(bare);
        // Divided within the round, where both ran close in time; the table shows the median of
        // these, which can differ from the ratio of the two medians.
        result.ratios.push_back(ours.wall_ms / bare.wall_ms);
    }
    return result;
}

}  // namespace

void printUnsynced(const Settings& settings, Progress& progress) {
    std::printf("\nproduct as the step before leaves it (not synced; a run syncs nothing, so its limit is the floor); "
                "rewritten in place: %d pairs\n", settings.info_pairs);
    std::printf("%-9s %-19s %12s %11s %12s %11s %7s\n", "kind", "state", "tool ms", "spread", "floor ms", "spread",
                "ratio");
    std::fflush(stdout);
    for (const State state : {State::JustWritten, State::RewrittenInPlace}) {
        const int pairs = state == State::JustWritten ? settings.pairs : settings.info_pairs;
        for (const char* kind : kKinds) {
            const Pairs timing = timePairs(settings, state, pairs, kind, progress);
            // Wipes the status line before the row is printed, as both may share a terminal.
            progress.clear();
            std::printf("%-9s %-19s %12.2f %11s %12.2f %11s %7.2f\n", kind, nameOf(state),
                        median(field(timing.tool, wallOf)), spread(field(timing.tool, wallOf)).c_str(),
                        median(field(timing.floor, wallOf)), spread(field(timing.floor, wallOf)).c_str(),
                        median(timing.ratios));
            printRatios(timing.ratios);
            printSpeed(timing.speed);
            std::fflush(stdout);
            // Drops this kind's copy before the next kind is prepared.
            shell("rm -f '" + settings.copyOf(kind) + "'");
        }
    }
}

}  // namespace swathnote::bench
