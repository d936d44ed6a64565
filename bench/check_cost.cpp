/*
 * Times two commands of the tool for each kind, a check of a converted product and a conversion of
 * a fresh copy, and prints a table row with their medians and instruction counts. The converted
 * product is made once, before the rounds, and read by each check; the copy is laid down anew
 * before each conversion. The converted product is removed after its row is printed.
 */
#include "bench/check_cost.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "bench/instructions.hpp"
#include "bench/preparation.hpp"
#include "bench/progress.hpp"
#include "bench/settings.hpp"
#include "bench/statistics.hpp"
#include "bench/timing.hpp"

namespace swathnote::bench {

void printCheckCost(const Settings& settings, Progress& progress) {
    std::printf("\nswathnote --check against a conversion, products of 203 scans on disk: CPU ms (median of %d "
                "each, taken in turn) and instructions\n",
                settings.pairs);
    std::printf("%-9s %10s %10s %8s %14s %14s %8s\n", "kind", "check", "convert", "ratio", "check instr",
                "convert instr", "ratio");
    for (const char* kind : kKinds) {
        const std::string full = settings.fullOf(kind);
        const std::string copy = settings.copyOf(kind);
        const std::string converted = settings.work + "/" + kind + ".checked.hdf";
        prepare(State::OnDisk, full, converted);
        // The sample is dropped: this run is only there to turn the file into the converted
        // product that the checks need.
        timed({settings.tool, converted});
        std::vector<Sample> checks;
        std::vector<Sample> runs;
        for (int round = 0; round < settings.pairs; ++round) {
            progress.show("%s: check and conversion %d of %d", kind, round + 1, settings.pairs);
            prepare(State::OnDisk, full, copy);
            // Even rounds start with the check and odd ones with the conversion, so neither always
            // gains from going second. With 5 pairs the check leads in rounds 0, 2 and 4.
            if (round % 2 == 0) {
                checks.push_back(timed({settings.tool, "--check", converted}));
                runs.push_back(timed({settings.tool, copy}));
            } else {
                runs.push_back(timed({settings.tool, copy}));
                checks.push_back(timed({settings.tool, "--check", converted}));
            }
        }
        long long check_instructions = 0;
        long long run_instructions = 0;
        if (settings.have_callgrind) {
            progress.show("%s: counting instructions", kind);
            check_instructions = instructions({settings.tool, "--check", converted}, settings.work + "/cg");
            // The last timed round left the copy converted, so the count needs a fresh one.
            prepare(State::OnDisk, full, copy);
            run_instructions = instructions({settings.tool, copy}, settings.work + "/cg");
        }
        progress.clear();
        const double check_ms = median(field(checks, cpuOf));
        const double run_ms = median(field(runs, cpuOf));
        // A ratio with nothing to divide by prints as 0, as it does without callgrind; 5 ms
        // against 20 ms gives 0.25.
        std::printf("%-9s %10.2f %10.2f %8.2f %14lld %14lld %8.2f\n", kind, check_ms, run_ms,
                    run_ms > 0 ? check_ms / run_ms : 0, check_instructions, run_instructions,
                    run_instructions > 0 ? static_cast<double>(check_instructions) / run_instructions : 0);
        shell("rm -f '" + converted + "'");
    }
}

}  // namespace swathnote::bench
