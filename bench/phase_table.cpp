#include "bench/phase_table.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "bench/preparation.hpp"
#include "bench/progress.hpp"
#include "bench/settings.hpp"
#include "bench/strace.hpp"
#include "bench/timing.hpp"

namespace swathnote::bench {
namespace {

bool has(const Call& call, const std::string& text) { return call.text.find(text) != std::string::npos; }

// The start of the child's writes to the product ("write(5,"), by the
// read-write descriptor it opened the product with; "-" when it opened none.
// strace splits a call that another process interrupts into its start
// ("<unfinished ...>") and its end ("<... openat resumed>) = 5").
std::string productWrites(const std::vector<Call>& calls, int parent, const std::string& product) {
    bool opening = false;
    for (const Call& call : calls) {
        if (call.pid == parent) continue;
        const bool opened = has(call, "\"" + product + "\", O_RDWR");
        if (opened && has(call, "unfinished")) {
            opening = true;
            continue;
        }
        if ((opened || (opening && has(call, "openat resumed"))) && has(call, ") = ")) {
            const std::string writes = "write(" + call.text.substr(call.text.rfind(") = ") + 4);
            return writes.substr(0, writes.find(' ')) + ",";
        }
    }
    return "-";
}

// The syncs this process made, in ms, and how many.
struct Syncs {
    double ms = 0;
    int count = 0;
};

Syncs syncsOf(const std::vector<Call>& calls, int parent) {
    Syncs syncs;
    for (const Call& call : calls) {
        if (call.pid == parent && (call.text.rfind("fsync(", 0) == 0 || call.text.rfind("fdatasync(", 0) == 0 ||
                                   call.text.find("<... fsync resumed>") != std::string::npos ||
                                   call.text.find("<... fdatasync resumed>") != std::string::npos)) {
            if (call.text.find("unfinished") != std::string::npos) continue;
            syncs.ms += call.took * 1e3;
            ++syncs.count;
        }
    }
    return syncs;
}

// Where a run's time goes, from a trace of it: the moments that part one
// phase from the next, found by the calls that begin them. Under strace
// every call costs more, so the phases are longer than in a run untraced;
// their shares are what tells where a regression lies.
void printPhases(const std::string& tool, const std::string& product, const std::string& label,
                 const std::string& trace) {
    // Each phase ends where the next begins: the lock taken, the worker
    // started, the worker's first open of the product (its own start-up, the
    // loading of the library, runs while this process makes the journal),
    // the worker's two-byte report of the kind, its first and last
    // write to the product (the library writes only when the session ends,
    // so the metadata and the swath, built in memory, fall before the
    // first), the journal's removal by this process, its exit.
    // The read-back (the child's fresh open of the product to its exit) and
    // the syncs (their own durations) run beside the phase they fall in.
    const std::vector<Call> calls = tracedRun(tool, product, trace);
    if (calls.empty()) {
        std::printf("  (no trace: strace is needed)\n");
        return;
    }
    const int parent = calls.front().pid;
    const auto first = [&](auto match, double after) {
        for (const Call& call : calls) {
            if (call.at >= after && match(call)) return call.at;
        }
        return -1.0;
    };
    const auto last = [&](auto match) {
        double at = -1;
        for (const Call& call : calls) {
            if (match(call)) at = call.at + call.took;
        }
        return at;
    };
    const std::string writes = productWrites(calls, parent, product);
    const auto in_child = [&](const Call& c) { return c.pid != parent; };
    const double start = calls.front().at;
    const double locked = first([&](const Call& c) { return c.pid == parent && has(c, "flock("); }, start);
    const double forked =
        first([&](const Call& c) { return c.pid == parent && (has(c, "vfork") || has(c, "clone")); }, locked);
    const double opened =
        first([&](const Call& c) { return in_child(c) && has(c, "\"" + product + "\", O_"); }, forked);
    // The kind is the child's first two-byte write to its pipe: the kind and
    // whether its session may write the file.
    const double kind = first([&](const Call& c) {
        return in_child(c) && c.text.rfind("write(", 0) == 0 && c.text.rfind(writes, 0) != 0 &&
               (has(c, ", 2) = 2") || has(c, ", 2 <unfinished"));
    }, opened);
    const double writing = first([&](const Call& c) { return in_child(c) && c.text.rfind(writes, 0) == 0; }, kind);
    const double stored = last([&](const Call& c) { return in_child(c) && c.text.rfind(writes, 0) == 0; });
    const double read_back =
        first([&](const Call& c) { return in_child(c) && has(c, "\"" + product + "\", O_RDONLY|O_CLOEXEC"); }, writing);
    const double reported = last([&](const Call& c) { return in_child(c) && has(c, "+++ exited"); });
    const double unlinked = first([&](const Call& c) { return c.pid == parent && has(c, "unlink("); }, forked);
    const double end = calls.back().at;
    const Syncs syncs = syncsOf(calls, parent);
    const auto span = [](double from, double to) { return from >= 0 && to >= from ? (to - from) * 1e3 : -1.0; };
    std::printf("  %-22s start-up %.2f | lock, worker started %.2f | worker start-up (beside it recovery, index, "
                "journal) %.2f | recognition %.2f | the library's work in memory %.2f | store (the library's writes) "
                "%.2f | read-back and syncs, until the journal is removed %.2f (read-back %.2f; %d syncs %.2f) | end "
                "%.2f | in all %.2f\n",
                label.c_str(), span(start, locked), span(locked, forked), span(forked, opened), span(opened, kind),
                span(kind, writing), span(writing, stored), span(stored, unlinked), span(read_back, reported),
                syncs.count, syncs.ms, span(unlinked, end), span(start, end));
}

}  // namespace

void printPhaseTable(const Settings& settings, Progress& progress) {
    std::printf("\nwhere a run's time goes, from one run under strace -f -tt -T (ms; tracing makes each phase "
                "longer, the shares are what count):\n");
    const std::string trace = settings.work + "/run.trace";
    for (const char* kind : kKinds) {
        for (const State state : {State::OnDisk, State::JustWritten}) {
            progress.show("%s, %s: tracing a run", kind, nameOf(state));
            const std::string copy = settings.copyOf(kind);
            prepare(state, settings.fullOf(kind), copy);
            if (state == State::OnDisk) settle(copy);
            progress.clear();
            printPhases(settings.tool, copy, std::string(kind) + ", " + nameOf(state), trace);
            std::fflush(stdout);
            shell("rm -f '" + copy + "' '" + copy + ".settle'");
        }
    }
    shell("rm -f '" + trace + "'");
}

}  // namespace swathnote::bench
