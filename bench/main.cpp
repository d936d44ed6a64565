// Prints what a run costs on real-size products, against the floor of the
// bare library work (floor.cpp): wall and CPU time, peak memory, the bytes a
// run adds, the cost's dependence on the data, instruction counts, and the
// throughput of a batch of granules, one and twelve a run, with the
// CPU a granule costs and how busy the cores were. The products are timed as
// a chain hands them over: on disk (synced, and the disk given the time to
// finish with the copy before the run), just written as a new file and still
// in the page cache, and (for information) truncated and rewritten in place.
// Then what the run's own checks cost in instructions, the journal's phases
// on the 1 km product, timed inside this process,
// what swathnote --check costs against a conversion, and what a run costs
// on a product repacked with gzip against the same product plain.
//
//   bench WORKDIR [PAIRS] [--batch]
//
// WORKDIR receives the generated products (about 1.5 GB). On a terminal the
// progress goes to standard error; the tables go to standard output. With
// --batch only the batch is run, on granules of its own.

#include <cstdio>

#include "bench/batch.hpp"
#include "bench/check_cost.hpp"
#include "bench/feature_cost.hpp"
#include "bench/journal_phases.hpp"
#include "bench/on_disk.hpp"
#include "bench/own_checks.hpp"
#include "bench/phase_table.hpp"
#include "bench/progress.hpp"
#include "bench/settings.hpp"
#include "bench/timing.hpp"
#include "bench/unsynced.hpp"

int main(int argc, char** argv) {
    namespace bench = swathnote::bench;
    const auto settings = bench::settingsFrom(argc, argv);
    if (!settings) {
        std::fprintf(stderr, "usage: bench WORKDIR [PAIRS] [--batch]\n");
        return 2;
    }
    bench::Progress progress;
    if (settings->batch_only) {
        bench::shell("mkdir -p '" + settings->work + "'");
        bench::printMachine(*settings);
        bench::printBatch(*settings, progress);
        return 0;
    }
    bench::makeProducts(*settings, progress);

    bench::printMachine(*settings);
    bench::printOnDisk(*settings, progress);
    bench::printOwnChecks(*settings, progress);
    bench::printUnsynced(*settings, progress);
    bench::printJournalPhases(*settings, "MOD021KM", progress);
    bench::printPhaseTable(*settings, progress);
    bench::printBatch(*settings, progress);
    bench::printCheckCost(*settings, progress);
    bench::printFeatureCost(*settings, progress);
    return 0;
}
