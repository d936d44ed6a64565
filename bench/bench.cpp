// Prints what a run costs on real-size products, against the floor of the
// bare library work (floor.cpp): wall and CPU time, peak memory, the bytes a
// run adds, the cost's dependence on the data, instruction counts, and the
// throughput of a batch of granules run the way the README tells, with the
// CPU a granule costs and how busy the cores were. The products are timed as
// a chain hands them over: on disk (synced, and the disk given the time to
// finish with the copy before the run), just written as a new file and still
// in the page cache, and (for information) truncated and rewritten in place.
// Then the journal's phases on the 1 km product, timed inside this process.
//
//   bench WORKDIR [PAIRS]
//
// WORKDIR receives the generated products (about 1.5 GB). On a terminal the
// progress goes to standard error; the tables go to standard output.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "store/durability.hpp"
#include "store/io.hpp"
#include "store/journal.hpp"

namespace {

struct Sample {
    double wall_ms = 0;
    double cpu_ms = 0;
    long rss_kb = 0;
};

// Runs a command, its output discarded; wait4 gives its CPU time and the
// peak resident memory of the largest of its processes.
Sample timed(const std::vector<std::string>& command, int* status_out = nullptr) {
    std::vector<char*> argv;
    std::vector<std::string> copy = command;
    for (std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (status_out) *status_out = status;
    Sample sample;
    sample.wall_ms = std::chrono::duration<double, std::milli>(end - start).count();
    sample.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    sample.rss_kb = usage.ru_maxrss;
    return sample;
}

int shell(const std::string& command) { return std::system(command.c_str()); }

long long sizeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

void copyBytes(const std::string& from, const std::string& to, std::ios::openmode mode) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | mode);
    out << in.rdbuf();
}

void syncPath(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    fsync(fd);
    close(fd);
}

// A copy synced just now can leave the disk busy with it for a few
// milliseconds more (on a VM, 5 ms after a copy of 300 MB), and the next
// sync on that disk, the run's first, would wait for the copy: a cost of the
// bench's preparation that only a program that syncs pays, and not one a
// granule synced by the step before meets. One block rewritten in place
// beside the copy and synced waits for it instead, outside the timing.
// Returns how long that took, in ms.
double settle(const std::string& copy) {
    const std::string scratch = copy + ".settle";
    const int fd = open(scratch.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) return 0;
    const std::string block(4096, 's');
    const auto start = std::chrono::steady_clock::now();
    const bool written = pwrite(fd, block.data(), block.size(), 0) == static_cast<ssize_t>(block.size());
    fdatasync(fd);
    const auto end = std::chrono::steady_clock::now();
    close(fd);
    return written ? std::chrono::duration<double, std::milli>(end - start).count() : 0;
}

// Milliseconds of a fixed piece of arithmetic, to tell the machine's speed
// at the time: a VM can run at a fraction of its speed for seconds or
// minutes, and every figure measured then moves with it.
double calibration() {
    const auto start = std::chrono::steady_clock::now();
    volatile uint64_t sum = 0;
    for (uint64_t i = 0; i < 20'000'000; ++i) sum = sum + i;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// How the product stands when a run starts.
enum class State {
    OnDisk,            // a fresh copy, synced: the run pays for its own writes only
    JustWritten,       // a new file, still in the page cache, as the step before left it
    RewrittenInPlace,  // an existing file truncated and written again, not synced
};

const char* nameOf(State state) {
    switch (state) {
        case State::OnDisk:
            return "on disk";
        case State::JustWritten:
            return "just written";
        case State::RewrittenInPlace:
            return "rewritten in place";
    }
    return "?";
}

// Puts a copy of `from` at `to` in that state. Whatever else is pending is
// written out first, outside the timing, so that each run meets only its
// own product's pages.
void prepare(State state, const std::string& from, const std::string& to) {
    switch (state) {
        case State::OnDisk:
            copyBytes(from, to, std::ios::trunc);
            syncPath(to);
            break;
        case State::JustWritten:
            unlink(to.c_str());
            sync();
            copyBytes(from, to, std::ios::trunc);
            break;
        case State::RewrittenInPlace:
            copyBytes(from, to, std::ios::trunc);
            sync();
            copyBytes(from, to, std::ios::trunc);
            break;
    }
}

// What the bench is doing, on one line of standard error, when that is a
// terminal.
class Progress {
  public:
    Progress() : shown_(isatty(STDERR_FILENO) == 1) {}
    ~Progress() { clear(); }
    [[gnu::format(printf, 2, 3)]] void show(const char* format, ...) {
        if (!shown_) return;
        char text[160];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::fprintf(stderr, "\r\033[K%s", text);
        std::fflush(stderr);
    }
    void clear() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
    }

  private:
    bool shown_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.1f-%.1f", values.front(), values.back());
    return text;
}

template <class Get>
std::vector<double> field(const std::vector<Sample>& samples, Get get) {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(get(sample));
    return values;
}

// Instructions of a command and all its processes, counted by callgrind. A
// forked child inherits its parent's counts; dumping before each fork makes
// every instruction count once.
long long instructions(const std::vector<std::string>& command, const std::string& dir) {
    shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
    std::vector<std::string> traced = {"/usr/bin/valgrind", "--tool=callgrind", "--trace-children=yes",
                                       "--dump-before=*fork", "--callgrind-out-file=" + dir + "/cg.%p"};
    traced.insert(traced.end(), command.begin(), command.end());
    timed(traced);
    long long total = 0;
    if (DIR* listing = opendir(dir.c_str())) {
        while (dirent* entry = readdir(listing)) {
            if (std::string(entry->d_name).rfind("cg.", 0) != 0) continue;
            std::ifstream in(dir + "/" + entry->d_name);
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("summary: ", 0) == 0) total += std::atoll(line.c_str() + 9);
            }
        }
        closedir(listing);
    }
    return total;
}

// The tool and the floor on the full product in one state, `pairs` times
// each, in turns.
struct Pairs {
    std::vector<Sample> tool;
    std::vector<Sample> floor;
    std::vector<double> ratios;
    std::vector<double> speed;  // the calibration's ms, a round
};

Pairs timePairs(State state, int pairs, const std::string& tool, const std::string& floor, const std::string& full,
                const std::string& copy, const std::string& texts, Progress& progress, const char* kind) {
    Pairs result;
    for (int round = 0; round < pairs; ++round) {
        progress.show("%s, %s: pair %d of %d", kind, nameOf(state), round + 1, pairs);
        result.speed.push_back(calibration());
        Sample ours;
        Sample bare;
        for (int turn = 0; turn < 2; ++turn) {
            prepare(state, full, copy);
            if ((turn + round) % 2 == 0) {
                ours = timed({tool, copy});
            } else {
                bare = timed({floor, copy, texts});
            }
        }
        result.tool.push_back(ours);
        result.floor.push_back(bare);
        result.ratios.push_back(ours.wall_ms / bare.wall_ms);
    }
    return result;
}

void printRatios(const std::vector<double>& ratios) {
    std::printf("%-9s ratio per pair:", "");
    for (double ratio : ratios) std::printf(" %.2f", ratio);
    std::printf("\n");
}

// Milliseconds of `work` done `times` times, each after `before` (not timed).
template <class Before, class Work>
std::vector<double> phase(int times, Before before, Work work) {
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        before();
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return ms;
}

// The journal's phases on one product on disk, as a run goes through them.
void journalPhases(const std::string& full, const std::string& copy, int times, Progress& progress) {
    namespace store = swathnote::store;
    progress.show("journal phases on %s", full.c_str());
    const std::string journal = copy + ".swathnote-journal";
    copyBytes(full, copy, std::ios::trunc);
    syncPath(copy);
    const int fd = open(copy.c_str(), O_RDONLY);
    unlink(journal.c_str());
    sync();
    const auto nothing = [] {};
    const auto none = [&] { unlink(journal.c_str()); };
    const auto journal_there = [&] {
        unlink(journal.c_str());
        store::createJournal(journal, fd, store::Durability::Synced);
    };

    struct Row {
        const char* label;
        std::vector<double> ms;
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
    rows.push_back({"matched and found unneeded at the next run",
                    phase(times, journal_there, [&] { store::recover(journal, fd, copy); })});
    close(fd);
    unlink(journal.c_str());

    const auto snapshot = [&] {
        const int again = open(copy.c_str(), O_RDONLY);
        auto j = store::snapshotOf(again);
        close(again);
        return j;
    }();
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


// The syncs a run makes on a product on disk, timed on this machine on
// scratch files of the same shape beside the product: a journal of that many
// bytes written and synced, with its directory; the index blocks rewritten in
// place and `added` bytes appended to a sparse file of the product's length
// whose blocks are on disk, and that file synced as a run syncs the product;
// the journal removed and its directory synced. `times` rounds, in ms.
std::vector<double> runSyncs(const std::string& product, const std::string& scratch, long long added, int times) {
    namespace store = swathnote::store;
    std::vector<double> ms;
    const int source = open(product.c_str(), O_RDONLY);
    const auto snapshot = store::snapshotOf(source);
    close(source);
    if (!snapshot) return ms;
    const std::string journal_bytes = store::encodeJournal(*snapshot);
    const std::string journal = scratch + ".journal";
    const std::string added_bytes(static_cast<size_t>(std::max(0ll, added)), 'x');
    for (int i = 0; i < times; ++i) {
        unlink(scratch.c_str());
        int fd = open(scratch.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (ftruncate(fd, static_cast<off_t>(snapshot->length)) != 0) break;
        for (const store::SavedRange& block : snapshot->saved) {
            if (pwrite(fd, block.bytes.data(), block.bytes.size(), static_cast<off_t>(block.range.offset)) < 0) break;
        }
        fsync(fd);
        store::syncDirectoryOf(scratch);
        const auto start = std::chrono::steady_clock::now();
        const int j = open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (write(j, journal_bytes.data(), journal_bytes.size()) < 0) break;
        fsync(j);
        close(j);
        store::syncDirectoryOf(scratch);
        for (const store::SavedRange& block : snapshot->saved) {
            if (pwrite(fd, block.bytes.data(), block.bytes.size(), static_cast<off_t>(block.range.offset)) < 0) break;
        }
        if (pwrite(fd, added_bytes.data(), added_bytes.size(), static_cast<off_t>(snapshot->length)) < 0) break;
        fdatasync(fd);
        unlink(journal.c_str());
        store::syncDirectoryOf(scratch);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        close(fd);
    }
    unlink(scratch.c_str());
    unlink(journal.c_str());
    return ms;
}

// One line of `strace -f -tt -T`: process, time of day in seconds, the call
// and its result, and its duration.
struct Call {
    int pid = 0;
    double at = 0;
    std::string text;
    double took = 0;
};

std::vector<Call> traceOf(const std::string& path) {
    std::vector<Call> calls;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Call call;
        int hours = 0;
        int minutes = 0;
        double seconds = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%d %d:%d:%lf %n", &call.pid, &hours, &minutes, &seconds, &used) < 4) continue;
        call.at = hours * 3600.0 + minutes * 60.0 + seconds;
        call.text = line.substr(static_cast<size_t>(used));
        const size_t open_angle = call.text.rfind('<');
        if (open_angle != std::string::npos) call.took = std::atof(call.text.c_str() + open_angle + 1);
        calls.push_back(std::move(call));
    }
    return calls;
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
    shell("strace -f -tt -T -q -o '" + trace + "' '" + tool + "' '" + product + "' > /dev/null 2>&1");
    const std::vector<Call> calls = traceOf(trace);
    if (calls.empty()) {
        std::printf("  (no trace: strace is needed)\n");
        return;
    }
    const int parent = calls.front().pid;
    const auto has = [](const Call& call, const std::string& text) { return call.text.find(text) != std::string::npos; };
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
    // The child's read-write descriptor of the product.
    // strace splits a call that another process interrupts into its start
    // ("<unfinished ...>") and its end ("<... openat resumed>) = 5").
    std::string writes = "-";
    bool opening = false;
    for (const Call& call : calls) {
        if (call.pid == parent) continue;
        const bool opened = has(call, "\"" + product + "\", O_RDWR");
        if (opened && has(call, "unfinished")) {
            opening = true;
            continue;
        }
        if ((opened || (opening && has(call, "openat resumed"))) && has(call, ") = ")) {
            writes = "write(" + call.text.substr(call.text.rfind(") = ") + 4);
            writes = writes.substr(0, writes.find(' ')) + ",";
            break;
        }
    }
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
    double syncs = 0;
    int sync_count = 0;
    for (const Call& call : calls) {
        if (call.pid == parent && (call.text.rfind("fsync(", 0) == 0 || call.text.rfind("fdatasync(", 0) == 0 ||
                                   call.text.find("<... fsync resumed>") != std::string::npos ||
                                   call.text.find("<... fdatasync resumed>") != std::string::npos)) {
            if (call.text.find("unfinished") != std::string::npos) continue;
            syncs += call.took * 1e3;
            ++sync_count;
        }
    }
    const auto span = [](double from, double to) { return from >= 0 && to >= from ? (to - from) * 1e3 : -1.0; };
    std::printf("  %-22s start-up %.2f | lock, worker started %.2f | worker start-up (beside it recovery, index, "
                "journal) %.2f | recognition %.2f | the library's work in memory %.2f | store (the library's writes) "
                "%.2f | read-back and syncs, until the journal is removed %.2f (read-back %.2f; %d syncs %.2f) | end "
                "%.2f | in all %.2f\n",
                label.c_str(), span(start, locked), span(locked, forked), span(forked, opened), span(opened, kind),
                span(kind, writing),
                span(writing, stored), span(stored, unlinked), span(read_back, reported), sync_count, syncs,
                span(unlinked, end), span(start, end));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench WORKDIR [PAIRS]\n");
        return 2;
    }
    const std::string work = argv[1];
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 11;
    const int info_pairs = std::max(3, pairs / 2);
    const std::string tool = SWATHNOTE_BINARY;
    const std::string floor = FLOOR_BINARY;
    const std::string shared_floor = SHARED_FLOOR_BINARY;
    const std::string make_product = MAKE_PRODUCT_BINARY;
    const bool have_valgrind = access("/usr/bin/valgrind", X_OK) == 0;
    shell("mkdir -p '" + work + "'");
    Progress progress;

    const char* kinds[] = {"MOD01", "MOD03", "MOD021KM", "MOD02HKM", "MOD02QKM"};
    const auto full_of = [&](const char* kind) { return work + "/" + kind + ".full.hdf"; };
    const auto unwritten_of = [&](const char* kind) { return work + "/" + kind + ".unwritten.hdf"; };
    int made = 0;
    for (const char* kind : kinds) {
        ++made;
        if (sizeOf(full_of(kind)) < 0) {
            progress.show("making %s (%d of 5): 203 scans, data written", kind, made);
            shell("'" + make_product + "' " + kind + " 203 '" + full_of(kind) + "' --write-data");
        }
        if (sizeOf(unwritten_of(kind)) < 0) {
            progress.show("making %s (%d of 5): 203 scans, no data", kind, made);
            shell("'" + make_product + "' " + kind + " 203 '" + unwritten_of(kind) + "'");
        }
    }
    progress.clear();

    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::printf("machine: %s, %ld cores; %d pairs per kind; 203 scans\n\n", host, sysconf(_SC_NPROCESSORS_ONLN),
                pairs);
    std::printf("product on disk (synced before each run):\n");
    std::printf("%-9s %9s %12s %9s %12s %7s %9s %9s %9s %9s %9s %8s %8s %8s %7s\n", "kind", "size MB",
                "tool ms", "spread", "floor ms", "spread", "ratio", "tool cpu", "floor cpu", "tool KB",
                "floor KB", "+1st B", "+2nd B", "full/unw", "Ir rat");
    std::fflush(stdout);

    int done = 0;
    for (const char* kind : kinds) {
        ++done;
        const std::string full = full_of(kind);
        const std::string unwritten = unwritten_of(kind);
        const std::string texts = work + "/" + kind + ".texts";
        const std::string copy = work + "/" + kind + ".run.hdf";

        // What a run writes, for the floor to write the same.
        progress.show("%s (%d of 5): a first and a second run", kind, done);
        prepare(State::OnDisk, full, copy);
        timed({tool, copy});
        const long long first = sizeOf(copy) - sizeOf(full);
        const long long converted = sizeOf(copy);
        timed({tool, copy});
        const long long second = sizeOf(copy) - converted;
        shell("rm -rf '" + texts + "' && mkdir -p '" + texts + "'");
        timed({floor, "--texts", copy, texts});

        // Each round runs the tool and the floor on the full product and the
        // tool on the unwritten one, in an order that turns from round to
        // round, so that a drift of the machine falls on all three alike.
        std::vector<Sample> tool_runs;
        std::vector<Sample> floor_runs;
        std::vector<Sample> unwritten_runs;
        std::vector<double> ratios;
        std::vector<double> settled;
        std::vector<double> speed;
        for (int round = 0; round < pairs; ++round) {
            progress.show("%s (%d of 5), on disk: round %d of %d", kind, done, round + 1, pairs);
            speed.push_back(calibration());
            Sample ours;
            Sample bare;
            Sample empty;
            for (int turn = 0; turn < 3; ++turn) {
                switch ((turn + round) % 3) {
                    case 0:
                        prepare(State::OnDisk, full, copy);
                        settled.push_back(settle(copy));
                        ours = timed({tool, copy});
                        break;
                    case 1:
                        prepare(State::OnDisk, full, copy);
                        settled.push_back(settle(copy));
                        bare = timed({floor, copy, texts});
                        break;
                    default:
                        prepare(State::OnDisk, unwritten, copy);
                        settle(copy);
                        empty = timed({tool, copy});
                        break;
                }
            }
            tool_runs.push_back(ours);
            floor_runs.push_back(bare);
            unwritten_runs.push_back(empty);
            ratios.push_back(ours.wall_ms / bare.wall_ms);
        }

        progress.show("%s (%d of 5): timing the syncs of a run", kind, done);
        const std::vector<double> syncs = runSyncs(full, work + "/" + kind + ".syncs", first, pairs);
        const double sync_ms = syncs.empty() ? 0 : median(syncs);

        double instruction_ratio = 0;
        if (have_valgrind) {
            progress.show("%s (%d of 5): counting instructions", kind, done);
            prepare(State::OnDisk, full, copy);
            const long long ours = instructions({tool, copy}, work + "/cg");
            prepare(State::OnDisk, full, copy);
            const long long bare = instructions({floor, copy, texts}, work + "/cg");
            instruction_ratio = bare > 0 ? static_cast<double>(ours) / bare : 0;
        }

        const auto wall = [](const Sample& s) { return s.wall_ms; };
        const auto cpu = [](const Sample& s) { return s.cpu_ms; };
        long tool_rss = 0;
        long floor_rss = 0;
        for (const Sample& s : tool_runs) tool_rss = std::max(tool_rss, s.rss_kb);
        for (const Sample& s : floor_runs) floor_rss = std::max(floor_rss, s.rss_kb);
        progress.clear();
        std::printf("%-9s %9.1f %12.2f %9s %12.2f %7s %9.2f %9.2f %9.2f %9ld %9ld %8lld %8lld %8.2f %7.2f\n", kind,
                    sizeOf(full) / 1e6, median(field(tool_runs, wall)), spread(field(tool_runs, wall)).c_str(),
                    median(field(floor_runs, wall)), spread(field(floor_runs, wall)).c_str(), median(ratios),
                    median(field(tool_runs, cpu)), median(field(floor_runs, cpu)), tool_rss, floor_rss, first,
                    second, median(field(tool_runs, wall)) / median(field(unwritten_runs, wall)),
                    instruction_ratio);
        const double limit = median(field(floor_runs, wall)) + sync_ms;
        std::printf("%-9s the run's syncs here %.2f ms; limit (floor + syncs) %.2f ms; tool / limit %.2f\n", "",
                    sync_ms, limit, median(field(tool_runs, wall)) / limit);
        std::printf("%-9s before each run, a block synced beside the fresh copy waited %.2f ms (%s) for the disk\n",
                    "", median(settled), spread(settled).c_str());
        std::printf("%-9s the machine's speed: a fixed loop took %.1f ms a round (%s)\n", "", median(speed),
                    spread(speed).c_str());
        printRatios(ratios);
        std::fflush(stdout);
        shell("rm -f '" + copy + "' '" + copy + ".settle'");
    }

    // The product as the step before leaves it: a new file still in the page
    // cache, and (for information) an existing one truncated and rewritten.
    std::printf("\nproduct as the step before leaves it (not synced; a run syncs nothing, so its limit is the floor); "
                "rewritten in place: %d pairs\n", info_pairs);
    std::printf("%-9s %-19s %12s %11s %12s %11s %7s\n", "kind", "state", "tool ms", "spread", "floor ms", "spread",
                "ratio");
    std::fflush(stdout);
    for (const State state : {State::JustWritten, State::RewrittenInPlace}) {
        for (const char* kind : kinds) {
            const std::string texts = work + "/" + kind + ".texts";
            const std::string copy = work + "/" + kind + ".run.hdf";
            const Pairs timing = timePairs(state, state == State::JustWritten ? pairs : info_pairs, tool, floor,
                                           full_of(kind), copy, texts, progress, kind);
            const auto wall = [](const Sample& s) { return s.wall_ms; };
            progress.clear();
            std::printf("%-9s %-19s %12.2f %11s %12.2f %11s %7.2f\n", kind, nameOf(state),
                        median(field(timing.tool, wall)), spread(field(timing.tool, wall)).c_str(),
                        median(field(timing.floor, wall)), spread(field(timing.floor, wall)).c_str(),
                        median(timing.ratios));
            printRatios(timing.ratios);
            std::printf("%-9s the machine's speed: a fixed loop took %.1f ms a round (%s)\n", "",
                        median(timing.speed), spread(timing.speed).c_str());
            std::fflush(stdout);
            shell("rm -f '" + copy + "'");
        }
    }

    journalPhases(full_of("MOD021KM"), work + "/MOD021KM.journal.hdf", pairs, progress);

    // Where one run's time goes, from a trace of it (ms, under strace).
    std::printf("\nwhere a run's time goes, from one run under strace -f -tt -T (ms; tracing makes each phase "
                "longer, the shares are what count):\n");
    for (const char* kind : kinds) {
        for (const State state : {State::OnDisk, State::JustWritten}) {
            progress.show("%s, %s: tracing a run", kind, nameOf(state));
            const std::string copy = work + "/" + kind + ".run.hdf";
            prepare(state, full_of(kind), copy);
            if (state == State::OnDisk) settle(copy);
            progress.clear();
            printPhases(tool, copy, std::string(kind) + ", " + nameOf(state), work + "/run.trace");
            std::fflush(stdout);
            shell("rm -f '" + copy + "' '" + copy + ".settle'");
        }
    }
    shell("rm -f '" + work + "/run.trace'");

    // A batch of small granules, run as the README tells: one run a granule.
    progress.show("batch of small granules");
    const std::string batch = work + "/batch";
    shell("rm -rf '" + batch + "' && mkdir -p '" + batch + "'");
    const std::string seed = batch + "/seed.hdf";
    shell("'" + make_product + "' MOD021KM 2 '" + seed + "'");
    // The floor's texts for these granules, from one converted by the tool.
    const std::string seed_texts = batch + "/texts";
    const std::string converted = batch + "/converted.hdf";
    prepare(State::OnDisk, seed, converted);
    timed({tool, converted});
    shell("mkdir -p '" + seed_texts + "'");
    timed({floor, "--texts", converted, seed_texts});
    shell("rm -f '" + converted + "'");
    // The size of a granule's journal, for the floor to sync one as large.
    size_t journal_bytes = 0;
    {
        const int fd = open(seed.c_str(), O_RDONLY);
        const auto snapshot = swathnote::store::snapshotOf(fd);
        close(fd);
        if (snapshot) journal_bytes = swathnote::store::encodeJournal(*snapshot).size();
    }
    // A batch's wall time in seconds, and the CPU time of all its processes.
    struct BatchTime {
        double seconds = 0;
        double cpu_seconds = 0;
    };
    const auto childrenCpu = [] {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    // Granules made afresh and on disk, run `jobs` at a time: as many as
    // there are cores, and twice that, since a run on disk waits on its
    // syncs with its core idle.
    const auto batchOf = [&](const std::string& command, long jobs, int granules) {
        for (int i = 0; i < granules; ++i) {
            prepare(State::OnDisk, seed, batch + "/granule" + std::to_string(i) + ".hdf");
        }
        sync();
        const double cpu_before = childrenCpu();
        const auto start = std::chrono::steady_clock::now();
        shell("ls '" + batch + "'/granule*.hdf | xargs -P " + std::to_string(jobs) + " -I{} " + command +
              " > /dev/null");
        return BatchTime{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                         childrenCpu() - cpu_before};
    };
    // Each command gets 500 granules, in parts of 100 taken in turn, the
    // order turned from part to part: the machine's slow phases, of seconds
    // to minutes, then fall on all of them alike.
    constexpr int kParts = 5;
    constexpr int kPartGranules = 100;
    constexpr int kGranules = kParts * kPartGranules;
    struct Batch {
        const char* what;
        std::string command;
        BatchTime time;
        std::vector<double> part_seconds;
        std::vector<double> part_cpu_seconds;
    };
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("\n");
    for (const long jobs : {cores, 2 * cores}) {
        Batch batches[] = {
            {"the tool", "'" + tool + "' {}", {}, {}, {}},
            {"the floor", "'" + floor + "' {} '" + seed_texts + "'", {}, {}, {}},
            {"the floor with the run's syncs",
             "'" + floor + "' {} '" + seed_texts + "' --syncs " + std::to_string(journal_bytes), {}, {}, {}},
            {"the floor with the shared HDF4", "'" + shared_floor + "' {} '" + seed_texts + "'", {}, {}, {}},
        };
        constexpr size_t kBatches = std::size(batches);
        for (int part = 0; part < kParts; ++part) {
            for (size_t k = 0; k < kBatches; ++k) {
                Batch& b = batches[(k + static_cast<size_t>(part)) % kBatches];
                progress.show("batch of %d small granules, %ld at a time: %s, part %d of %d", kGranules, jobs,
                              b.what, part + 1, kParts);
                const BatchTime time = batchOf(b.command, jobs, kPartGranules);
                b.time.seconds += time.seconds;
                b.time.cpu_seconds += time.cpu_seconds;
                b.part_seconds.push_back(time.seconds);
                b.part_cpu_seconds.push_back(time.cpu_seconds);
            }
        }
        const BatchTime& ours = batches[0].time;
        const BatchTime& bare = batches[1].time;
        const BatchTime& limit = batches[2].time;
        const BatchTime& shared = batches[3].time;
        progress.clear();
        std::printf("batch: %d small 1 km granules with xargs -P %ld: %.2f s, %.0f granules/s; the floor %.2f s, "
                    "%.0f granules/s; tool / floor rate %.2f\n",
                    kGranules, jobs, ours.seconds, kGranules / ours.seconds, bare.seconds, kGranules / bare.seconds,
                    bare.seconds / ours.seconds);
        std::printf("%-7s tool / floor rate per part of %d:", "", kPartGranules);
        for (int part = 0; part < kParts; ++part) {
            std::printf(" %.2f", batches[1].part_seconds[static_cast<size_t>(part)] /
                                     batches[0].part_seconds[static_cast<size_t>(part)]);
        }
        std::printf("\n");
        // The CPU a granule costs sets the rate the cores allow; what the
        // cores were busy with beside it is the rest.
        std::printf("%-7s CPU a granule %.2f ms, the floor's %.2f ms; cores busy %.2f of %ld, the floor %.2f\n", "",
                    ours.cpu_seconds * 1e3 / kGranules, bare.cpu_seconds * 1e3 / kGranules,
                    ours.cpu_seconds / ours.seconds, cores, bare.cpu_seconds / bare.seconds);
        // The limit: the floor with the syncs a run makes, a journal of the
        // granule's size among them.
        std::printf("%-7s the floor with the run's syncs (the limit): %.0f granules/s, CPU a granule %.2f ms, "
                    "cores busy %.2f; tool / its rate %.2f\n",
                    "", kGranules / limit.seconds, limit.cpu_seconds * 1e3 / kGranules,
                    limit.cpu_seconds / limit.seconds, limit.seconds / ours.seconds);
        // What is judged: the CPU a granule costs against the limit's, which
        // the machine's phases move less than the rates.
        std::printf("%-7s CPU a granule, tool / limit: %.2f; per part:", "", ours.cpu_seconds / limit.cpu_seconds);
        for (int part = 0; part < kParts; ++part) {
            std::printf(" %.2f", batches[0].part_cpu_seconds[static_cast<size_t>(part)] /
                                     batches[2].part_cpu_seconds[static_cast<size_t>(part)]);
        }
        std::printf("\n");
        // The floor, linked as the worker is, is the bare work; a program
        // that loads Debian's shared HDF4 pays its loading at every run too.
        std::printf("%-7s the floor with the shared HDF4: %.0f granules/s, CPU a granule %.2f ms; "
                    "tool / its rate %.2f\n",
                    "", kGranules / shared.seconds, shared.cpu_seconds * 1e3 / kGranules,
                    shared.seconds / ours.seconds);
        std::fflush(stdout);
    }
    shell("rm -f '" + seed + "'");
    shell("rm -rf '" + batch + "'");
    return 0;
}
