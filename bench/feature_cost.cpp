/*
 * Runs the tool and the floor on each kind's product in two forms, plain and gzip, and prints a
 * row for each form. The gzip form is made with hrepack when it is not yet in the work directory;
 * costOn then measures both programs on throwaway copies, so the products themselves stay as they
 * were. Both forms use the kind's same texts, which leaves the storage of the data as the
 * difference between its two rows.
 */
#include "bench/feature_cost.hpp"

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

namespace {

// Medians of CPU time in milliseconds, and instruction counts that stay 0 when callgrind is not
// there.
struct Cost {
    double tool_ms = 0;
    double floor_ms = 0;
    long long tool_instructions = 0;
    long long floor_instructions = 0;
};

// The tool and the floor on copies of `product`, in turn.
Cost costOn(const Settings& settings, const std::string& product, const std::string& texts, const char* label,
            Progress& progress) {
    const std::string copy = settings.work + "/feature-copy.hdf";
    std::vector<Sample> tool;
    std::vector<Sample> floor;
    for (int round = 0; round < settings.pairs; ++round) {
        progress.show("%s: pair %d of %d", label, round + 1, settings.pairs);
        prepare(State::OnDisk, product, copy);
        tool.push_back(timed({settings.tool, copy}));
        // The tool has just converted this copy in place, and the floor has to start from the same
        // unconverted product, so it is laid down again. The counting below does the same.
        prepare(State::OnDisk, product, copy);
        floor.push_back(timed({settings.floor, copy, texts}));
    }
    Cost cost{median(field(tool, cpuOf)), median(field(floor, cpuOf)), 0, 0};
    if (settings.have_callgrind) {
        progress.show("%s: counting instructions", label);
        prepare(State::OnDisk, product, copy);
        cost.tool_instructions = instructions({settings.tool, copy}, settings.work + "/cg");
        prepare(State::OnDisk, product, copy);
        cost.floor_instructions = instructions({settings.floor, copy, texts}, settings.work + "/cg");
    }
    shell("rm -f '" + copy + "'");
    return cost;
}

// Gives 0 for a zero divisor, so a row without instruction counts still prints; 30 against 20
// gives 1.5.
double ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace

void printFeatureCost(const Settings& settings, Progress& progress) {
    std::printf("\nA run on a product repacked with gzip (hrepack -t '*:GZIP 6') against the same product plain, "
                "203 scans on disk: CPU ms (median of %d) and instructions, tool and floor\n",
                settings.pairs);
    std::printf("%-9s %-7s %9s %9s %7s %13s %13s %7s\n", "kind", "form", "tool", "floor", "ratio", "tool instr",
                "floor instr", "ratio");
    for (const char* kind : kKinds) {
        const std::string full = settings.fullOf(kind);
        const std::string gzip = settings.work + "/" + kind + ".gzip.hdf";
        // A negative size is taken to mean that there is no repacked product yet. It is not
        // removed here, so a later call on the same work directory can use it again.
        if (sizeOf(gzip) < 0) {
            progress.show("%s: repacking with gzip", kind);
            shell("hrepack -i '" + full + "' -o '" + gzip + "' -t '*:GZIP 6' > /dev/null 2>&1");
        }
        const struct {
            const char* form;
            std::string product;
        } forms[] = {{"plain", full}, {"gzip", gzip}};
        for (const auto& form : forms) {
            // Held in a variable because costOn takes a plain pointer, which must stay good for
            // the whole call.
            const std::string label = std::string(kind) + " " + form.form;
            const Cost cost = costOn(settings, form.product, settings.textsOf(kind), label.c_str(), progress);
            progress.clear();
            std::printf("%-9s %-7s %9.2f %9.2f %7.3f %13lld %13lld %7.3f\n", kind, form.form, cost.tool_ms,
                        cost.floor_ms, ratio(cost.tool_ms, cost.floor_ms), cost.tool_instructions,
                        cost.floor_instructions,
                        ratio(static_cast<double>(cost.tool_instructions), static_cast<double>(cost.floor_instructions)));
        }
    }
}

}  // namespace swathnote::bench
