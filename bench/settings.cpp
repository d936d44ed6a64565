/*
 * Turns the command line into the settings the bench's sections share, names each kind's files
 * under the work directory, and fills that directory with products. settingsFrom() comes first, as
 * makeProducts() and printMachine() read what it sets.
 */
#include "bench/settings.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bench/instructions.hpp"
#include "bench/preparation.hpp"
#include "bench/progress.hpp"
#include "bench/timing.hpp"

namespace swathnote::bench {

std::string Settings::fullOf(const char* kind) const { return work + "/" + kind + ".full.hdf"; }

std::string Settings::unwrittenOf(const char* kind) const { return work + "/" + kind + ".unwritten.hdf"; }

std::string Settings::copyOf(const char* kind) const { return work + "/" + kind + ".run.hdf"; }

std::string Settings::textsOf(const char* kind) const { return work + "/" + kind + ".texts"; }

std::optional<Settings> settingsFrom(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Settings settings;
    settings.work = argv[1];
    // Recognised only as the last argument, then dropped from the count so that it is not read as
    // PAIRS: "bench w --batch" leaves argc at 2 and pairs at 11.
    settings.batch_only = std::string_view(argv[argc - 1]) == "--batch";
    if (settings.batch_only) --argc;
    // Checked again because "bench --batch" has now lost its only argument.
    if (argc < 2) return std::nullopt;
    settings.pairs = argc > 2 ? std::atoi(argv[2]) : 11;
    // Half the pairs, but at least 3: 11 gives 5, and 4 gives 3.
    settings.info_pairs = std::max(3, settings.pairs / 2);
    settings.tool = SWATHNOTE_BINARY;
    settings.floor = FLOOR_BINARY;
    settings.shared_floor = SHARED_FLOOR_BINARY;
    settings.make_product = MAKE_PRODUCT_BINARY;
    settings.have_callgrind = haveCallgrind();
    return settings;
}

void makeProducts(const Settings& settings, Progress& progress) {
    shell("mkdir -p '" + settings.work + "'");
    int made = 0;
    for (const char* kind : kKinds) {
        ++made;
        const std::string full = settings.fullOf(kind);
        const std::string unwritten = settings.unwrittenOf(kind);
        // Any file already there is kept, whatever its content; delete it to have it built anew.
        if (sizeOf(full) < 0) {
            progress.show("making %s (%d of 5): 203 scans, data written", kind, made);
            shell("'" + settings.make_product + "' " + kind + " 203 '" + full + "' --write-data");
        }
        if (sizeOf(unwritten) < 0) {
            progress.show("making %s (%d of 5): 203 scans, no data", kind, made);
            shell("'" + settings.make_product + "' " + kind + " 203 '" + unwritten + "'");
        }
    }
    progress.clear();
}

void printMachine(const Settings& settings) {
    // Zeroed and filled to one byte short, so the name stays terminated even if cut.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::printf("machine: %s, %ld cores; %d pairs per kind; 203 scans\n\n", host, sysconf(_SC_NPROCESSORS_ONLN),
                settings.pairs);
}

}  // namespace swathnote::bench
