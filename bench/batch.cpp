#include "bench/batch.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/preparation.hpp"
#include "bench/progress.hpp"
#include "bench/settings.hpp"
#include "bench/timing.hpp"
#include "store/journal.hpp"

namespace swathnote::bench {
namespace {

// Each command gets its granules in parts taken in turn, the order turned
// from part to part: the machine's slow phases, of seconds to minutes, then
// fall on all of them alike. A part is twelve granules for each job at a
// time, so that the runs of twelve products fill every job alike.
constexpr int kParts = 5;
constexpr int kProductsARun = 12;

// The limits the tool is held to: a run on one product against the limit
// started as a second program, as the worker is; a run on twelve against
// the limit in one program; the rate at least this share of theirs.
constexpr double kOneARunCpuLimit = 1.25;
constexpr double kTwelveARunCpuLimit = 1.15;
constexpr double kRateShare = 0.95;

// The granule every run of the batch starts from, with the floor's texts
// for it (from one converted by the tool) and the size of its journal, for
// the floor to sync one as large.
struct Seed {
    std::string dir;
    std::string product;
    std::string texts;
    size_t journal_bytes = 0;
};

Seed makeSeed(const Settings& settings) {
    Seed seed;
    seed.dir = settings.work + "/batch";
    seed.product = seed.dir + "/seed.hdf";
    seed.texts = seed.dir + "/texts";
    shell("rm -rf '" + seed.dir + "' && mkdir -p '" + seed.dir + "'");
    shell("'" + settings.make_product + "' MOD021KM 2 '" + seed.product + "'");
    const std::string converted = seed.dir + "/converted.hdf";
    prepare(State::OnDisk, seed.product, converted);
    timed({settings.tool, converted});
    shell("mkdir -p '" + seed.texts + "'");
    timed({settings.floor, "--texts", converted, seed.texts});
    shell("rm -f '" + converted + "'");
    const int fd = open(seed.product.c_str(), O_RDONLY);
    const auto snapshot = store::snapshotOf(fd);
    close(fd);
    if (snapshot) seed.journal_bytes = store::encodeJournal(*snapshot).size();
    return seed;
}

// A batch's wall time in seconds, and the CPU time of all its processes.
struct BatchTime {
    double seconds = 0;
    double cpu_seconds = 0;
};

double childrenCpu() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Granules made afresh and on disk, run `jobs` at a time: as many as there
// are cores, and twice that, since a run on disk waits on its syncs with its
// core idle. `command` follows xargs and its -P: "-I{} ..." runs one granule
// a command, "-n 12 ..." twelve.
BatchTime batchOf(const Seed& seed, const std::string& command, long jobs, int granules) {
    for (int i = 0; i < granules; ++i) {
        prepare(State::OnDisk, seed.product, seed.dir + "/granule" + std::to_string(i) + ".hdf");
    }
    sync();
    const double cpu_before = childrenCpu();
    const auto start = std::chrono::steady_clock::now();
    shell("ls '" + seed.dir + "'/granule*.hdf | xargs -P " + std::to_string(jobs) + " " + command + " > /dev/null");
    return BatchTime{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                     childrenCpu() - cpu_before};
}

// One command of the batch, with its time in all and in each part.
struct Batch {
    const char* what;
    std::string command;
    BatchTime time;
    std::vector<double> part_seconds;
    std::vector<double> part_cpu_seconds;
};

// The tool, the floor, the floor with the run's syncs (the limit), the
// floor with the shared HDF4, the tool on twelve products a run, the limit
// started as a second program: the order of printBatches.
std::vector<Batch> batchesOf(const Settings& settings, const Seed& seed) {
    const std::string floor = "'" + settings.floor + "' {} '" + seed.texts + "'";
    const std::string syncs = " --syncs " + std::to_string(seed.journal_bytes);
    return {
        {"the tool", "-I{} '" + settings.tool + "' {}", {}, {}, {}},
        {"the floor", "-I{} " + floor, {}, {}, {}},
        {"the floor with the run's syncs", "-I{} " + floor + syncs, {}, {}, {}},
        {"the floor with the shared HDF4", "-I{} '" + settings.shared_floor + "' {} '" + seed.texts + "'", {}, {}, {}},
        {"the tool, twelve a run", "-n " + std::to_string(kProductsARun) + " '" + settings.tool + "'", {}, {}, {}},
        {"the limit as a second program", "-I{} '" + settings.floor + "' --second {} '" + seed.texts + "'" + syncs,
         {}, {}, {}},
    };
}

// Runs every command's parts, taken in turn.
void runParts(std::vector<Batch>& batches, const Seed& seed, long jobs, int granules, Progress& progress) {
    for (int part = 0; part < kParts; ++part) {
        for (size_t k = 0; k < batches.size(); ++k) {
            Batch& b = batches[(k + static_cast<size_t>(part)) % batches.size()];
            progress.show("batch of %d small granules, %ld at a time: %s, part %d of %d", granules, jobs, b.what,
                          part + 1, kParts);
            const BatchTime time = batchOf(seed, b.command, jobs, granules / kParts);
            b.time.seconds += time.seconds;
            b.time.cpu_seconds += time.cpu_seconds;
            b.part_seconds.push_back(time.seconds);
            b.part_cpu_seconds.push_back(time.cpu_seconds);
        }
    }
}

// `of` over `over` in each part.
void printPerPart(const std::vector<double>& of, const std::vector<double>& over) {
    for (int part = 0; part < kParts; ++part) {
        std::printf(" %.2f", of[static_cast<size_t>(part)] / over[static_cast<size_t>(part)]);
    }
    std::printf("\n");
}

// Whether `ratio` is within `limit`: at most it, or with `least`, at least.
const char* verdict(double ratio, double limit, bool least = false) {
    return (least ? ratio >= limit : ratio <= limit) ? "met" : "NOT MET";
}

void printBatches(const std::vector<Batch>& batches, long jobs, long cores, int granules) {
    const BatchTime& ours = batches[0].time;
    const BatchTime& bare = batches[1].time;
    const BatchTime& limit = batches[2].time;
    const BatchTime& shared = batches[3].time;
    const BatchTime& twelve = batches[4].time;
    const BatchTime& second = batches[5].time;
    std::printf("batch: %d small 1 km granules with xargs -P %ld: %.2f s, %.0f granules/s; the floor %.2f s, "
                "%.0f granules/s; tool / floor rate %.2f\n",
                granules, jobs, ours.seconds, granules / ours.seconds, bare.seconds, granules / bare.seconds,
                bare.seconds / ours.seconds);
    std::printf("%-7s tool / floor rate per part of %d:", "", granules / kParts);
    printPerPart(batches[1].part_seconds, batches[0].part_seconds);
    // The CPU a granule costs sets the rate the cores allow; what the cores
    // were busy with beside it is the rest.
    std::printf("%-7s CPU a granule %.2f ms, the floor's %.2f ms; cores busy %.2f of %ld, the floor %.2f\n", "",
                ours.cpu_seconds * 1e3 / granules, bare.cpu_seconds * 1e3 / granules,
                ours.cpu_seconds / ours.seconds, cores, bare.cpu_seconds / bare.seconds);
    // The limit: the floor with the syncs a run makes, a journal of the
    // granule's size among them.
    std::printf("%-7s the floor with the run's syncs (the limit): %.0f granules/s, CPU a granule %.2f ms, "
                "cores busy %.2f; tool / its rate %.2f\n",
                "", granules / limit.seconds, limit.cpu_seconds * 1e3 / granules,
                limit.cpu_seconds / limit.seconds, limit.seconds / ours.seconds);
    // What is judged: the CPU a granule costs against the limit's, which the
    // machine's phases move less than the rates.
    std::printf("%-7s CPU a granule, tool / limit: %.2f; per part:", "", ours.cpu_seconds / limit.cpu_seconds);
    printPerPart(batches[0].part_cpu_seconds, batches[2].part_cpu_seconds);
    // The floor, linked as the worker is, is the bare work; a program that
    // loads Debian's shared HDF4 pays its loading at every run too.
    std::printf("%-7s the floor with the shared HDF4: %.0f granules/s, CPU a granule %.2f ms; "
                "tool / its rate %.2f\n",
                "", granules / shared.seconds, shared.cpu_seconds * 1e3 / granules, shared.seconds / ours.seconds);
    // The two limits the tool is judged by. A run on one product is two
    // programs, the tool and its worker: against the limit started as a
    // second program, by vfork and execve, and waited for.
    const double one_cpu = ours.cpu_seconds / second.cpu_seconds;
    const double one_rate = second.seconds / ours.seconds;
    std::printf("%-7s one product a run: the limit as a second program %.0f granules/s, CPU a granule %.2f ms; "
                "tool / it: CPU %.2f (at most %.2f: %s), rate %.2f (at least %.2f: %s); CPU per part:",
                "", granules / second.seconds, second.cpu_seconds * 1e3 / granules, one_cpu, kOneARunCpuLimit,
                verdict(one_cpu, kOneARunCpuLimit), one_rate, kRateShare, verdict(one_rate, kRateShare, true));
    printPerPart(batches[0].part_cpu_seconds, batches[5].part_cpu_seconds);
    // Twelve products a run pay the tool's start once, and each its worker's
    // start: against the limit in one program, one a granule.
    const double twelve_cpu = twelve.cpu_seconds / limit.cpu_seconds;
    const double twelve_rate = limit.seconds / twelve.seconds;
    std::printf("%-7s %d products a run: %.0f granules/s, CPU a granule %.2f ms; tool / the limit: CPU %.2f "
                "(at most %.2f: %s), rate %.2f (at least %.2f: %s); CPU per part:",
                "", kProductsARun, granules / twelve.seconds, twelve.cpu_seconds * 1e3 / granules, twelve_cpu,
                kTwelveARunCpuLimit, verdict(twelve_cpu, kTwelveARunCpuLimit), twelve_rate, kRateShare,
                verdict(twelve_rate, kRateShare, true));
    printPerPart(batches[4].part_cpu_seconds, batches[2].part_cpu_seconds);
}

}  // namespace

void printBatch(const Settings& settings, Progress& progress) {
    progress.show("batch of small granules");
    const Seed seed = makeSeed(settings);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("\n");
    for (const long jobs : {cores, 2 * cores}) {
        const int granules = kParts * kProductsARun * static_cast<int>(jobs);
        std::vector<Batch> batches = batchesOf(settings, seed);
        runParts(batches, seed, jobs, granules, progress);
        progress.clear();
        printBatches(batches, jobs, cores, granules);
        std::fflush(stdout);
    }
    shell("rm -f '" + seed.product + "'");
    shell("rm -rf '" + seed.dir + "'");
}

}  // namespace swathnote::bench
