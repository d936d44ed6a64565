/*
 * Counts under callgrind how many instructions the tool spends inside chosen functions, and sets
 * each count against the whole count of the floor. The table in checks() drives it all: its labels
 * head the columns and its patterns pick the functions, both in the same order, so a new entry
 * brings its own column. Every count is a run of its own on a freshly prepared copy, which makes
 * one floor run and one tool run for each check, for every kind.
 */
#include "bench/own_checks.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "bench/instructions.hpp"
#include "bench/preparation.hpp"
#include "bench/progress.hpp"
#include "bench/settings.hpp"

namespace swathnote::bench {

namespace {

// A check and the functions that make it (callgrind's patterns for them).
struct Check {
    const char* label;
    std::vector<std::string> functions;
};

// Built at the first call and kept until the program ends, so the reference stays valid for both
// loops that use it.
const std::vector<Check>& checks() {
    static const std::vector<Check> all = {
        {"screen", {"swathnote::store::screenObjects(*"}},
        // The guard's own decisions, not the C library's writing it lets through.
        {"write guard", {"swathnote::worker::guard::*"}},
        {"shape check", {"swathnote::update::shapeRefusal(*"}},
        {"names' plan", {"swathnote::update::planDimensionNames(*"}},
        {"object parsing", {"swathnote::store::parseVgroupInto(*", "swathnote::store::parseVdataHeader(*"}},
        {"library's opening", {"swathnote::update::opensAsRecorded(*"}},
    };
    return all;
}

}  // namespace

void printOwnChecks(const Settings& settings, Progress& progress) {
    if (!settings.have_callgrind) return;
    std::printf("\nthe run's own checks: instructions inside each (callgrind, what it calls included) on products of "
                "203 scans on disk, and as a share of the floor's whole count\n");
    std::printf("%-9s %11s", "kind", "floor");
    // The 19 characters span the two figures under each label: 11 for the count, a space and 7 for
    // the share.
    for (const Check& check : checks()) std::printf(" %19s", check.label);
    std::printf("\n");
    const std::string dir = settings.work + "/cg";
    for (const char* kind : kKinds) {
        const std::string full = settings.fullOf(kind);
        const std::string copy = settings.copyOf(kind);
        progress.show("%s: counting the floor's instructions", kind);
        prepare(State::OnDisk, full, copy);
        // The floor is given the texts saved by printOnDisk, so that section has to run before
        // this one.
        const long long floor = instructions({settings.floor, copy, settings.textsOf(kind)}, dir);
        std::vector<long long> counts;
        for (const Check& check : checks()) {
            progress.show("%s: counting the instructions of the %s", kind, check.label);
            prepare(State::OnDisk, full, copy);
            counts.push_back(instructions({settings.tool, copy}, dir, check.functions));
        }
        progress.clear();
        std::printf("%-9s %11lld", kind, floor);
        for (const long long count : counts) {
            // The share is a fraction, not a percentage: 2,000,000 instructions against a floor of
            // 400,000,000 print as 0.0050. A floor count of 0 prints 0 in place of a division by
            // zero.
            std::printf(" %11lld %7.4f", count, floor > 0 ? static_cast<double>(count) / floor : 0);
        }
        std::printf("\n");
    }
    std::printf("          (the screen parses every vgroup, so object parsing holds part of it; the names' plan "
                "and the opening hold the library calls they make, which the floor makes too)\n");
}

}  // namespace swathnote::bench
