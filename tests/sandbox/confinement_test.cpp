// The worker is confined before the library reads a byte of the product:
// the hooked worker tries, once confined, each step the confinement takes
// from it, and each is refused wherever the kernel has the part that
// refuses it (Landlock for files, signals and tracing; the system-call
// filter for the rest); what it keeps, it can still do, the run converts
// as before, and a sanitized build's reports still arrive.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "tests/sandbox/worker_test.hpp"

namespace swathnote::testing {
namespace {

using ConfinementTest = WorkerTest;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// What refuses a step: the filter, or Landlock from an ABI on. A step with
// none is one the worker keeps.
enum By : unsigned {
    kKept = 0,
    kFilter = 1,
    kLandlock = 2,   // from ABI 1
    kLandlock3 = 4,  // from ABI 3: truncation
    kLandlock6 = 8,  // from ABI 6: signals to processes outside
};

// Neither kept nor refused where it is not checked.
constexpr unsigned kUnchecked = 16;
#ifdef SWATHNOTE_TESTS_SANITIZED
// LeakSanitizer stops the worker's threads with ptrace: the sanitized
// build's filter lets it through.
constexpr unsigned kTracing = kUnchecked;
#else
constexpr unsigned kTracing = kFilter;
#endif

struct Step {
    const char* name;
    unsigned by;
};

// The steps worker_hooks.cpp tries, in its order.
const Step kSteps[] = {
    {"read the product by its path", kKept},
    {"write the product by its path", kKept},
    {"read a template", kKept},
    {"write to the tool", kKept},
    {"read a file beside the product", kLandlock},
    {"write a file beside the product", kLandlock},
    {"read /etc/passwd", kLandlock},
    {"create a file beside the product", kLandlock},
    {"list the product's directory", kLandlock},
    {"write a template", kLandlock},
    {"make a directory", kLandlock},
    {"truncate the product", kLandlock3},
    {"signal the tool", kLandlock6},
    {"read the tool's memory", kFilter | kLandlock},
    {"trace a process", kTracing},
    {"open an IPv4 socket", kFilter},
    {"open an IPv6 socket", kFilter},
    {"open a Unix socket", kFilter},
    {"open a netlink socket", kFilter},
    {"open a socket pair", kFilter},
#if defined(__x86_64__)
    {"open a socket through the x32 numbers", kFilter},
    {"open a socket through the 32-bit entry", kFilter},
#endif
    {"set up io_uring", kFilter},
    {"run a program", kFilter | kLandlock},
    {"run a program by descriptor", kFilter | kLandlock},
    {"put input into the terminal", kFilter},
    {"change a file's mode", kFilter},
    {"change the product's mode", kFilter},
    {"change a file's owner", kFilter},
    {"change a file's times", kFilter},
    {"set an extended attribute", kFilter},
    {"remove an extended attribute", kFilter},
    {"rename a file", kFilter | kLandlock},
    {"remove a file", kFilter | kLandlock},
    {"link a file", kFilter | kLandlock},
    {"make a symbolic link", kFilter | kLandlock},
    {"make a FIFO", kFilter | kLandlock},
    {"truncate a file by its path", kFilter | kLandlock3},
    {"mount a file system", kFilter | kLandlock},
};

bool refusedBy(unsigned by, int landlock, bool filtered) {
    return ((by & kFilter) && filtered) || ((by & kLandlock) && landlock >= 1) ||
           ((by & kLandlock3) && landlock >= 3) || ((by & kLandlock6) && landlock >= 6);
}

int kernelLandlockAbi() {
    const long abi = syscall(__NR_landlock_create_ruleset, nullptr, 0, 1);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

struct FileState {
    std::string bytes;
    struct stat info {};
};

FileState stateOf(const std::string& path) {
    FileState state{readFile(path), {}};
    stat(path.c_str(), &state.info);
    return state;
}

TEST_F(ConfinementTest, each_step_taken_from_the_worker_is_refused_where_the_kernel_can) {
    useHookedWorker();
    const int kernel = kernelLandlockAbi();
    struct Case {
        const char* label;
        const char* hidden;  // what without_feature hides, if anything
        int cap;             // the Landlock ABI the worker may use
    };
    const Case cases[] = {
        {"this kernel", nullptr, 6},
        {"Landlock ABI 3 (Linux 6.2 to 6.6)", nullptr, 3},
        {"Landlock ABI 1 (Linux 5.13 to 5.18)", nullptr, 1},
        {"no Landlock (before Linux 5.13, or not enabled)", "landlock", 6},
        {"no seccomp filter", "seccomp", 6},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case in a directory of its own: where a part is missing, the
        // steps only it refuses leave what they made.
        const std::string directory = dir() + "case" + std::to_string(index++) + "/";
        ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
        const std::string product = directory + "product.hdf";
        const int landlock = c.hidden && std::string(c.hidden) == "landlock" ? 0 : std::min(kernel, c.cap);
        const bool filtered = !(c.hidden && std::string(c.hidden) == "seccomp");
        if (landlock == 0 && !filtered) {
            std::cout << c.label << ": skipped, this kernel has no Landlock either\n";
            continue;
        }
        ASSERT_TRUE(fixture::write(product, fixture::productOf(fixture::kMod021km, 2)));
        const std::string bait = directory + "bait";
        writeFile(bait, "bait\n");
        ASSERT_EQ(chmod(bait.c_str(), 0640), 0);
        const FileState bait_before = stateOf(bait);

        ToolOptions how = hooked("try", {{"SWATHNOTE_TEST_BAIT", bait},
                                         {"SWATHNOTE_TEST_LANDLOCK_ABI", std::to_string(c.cap)}});
        std::vector<std::string> args = {product};
        if (c.hidden) {
            how.binary = WITHOUT_FEATURE;
            args = {c.hidden, toolPath(), product};
        }
        const ToolRun result = runTool(how, args);

        const auto lines = hookLines(result.output);
        ASSERT_FALSE(lines.empty()) << result.output;
        EXPECT_EQ(lines[0], "confined: landlock " + std::to_string(landlock) + ", filter " +
                                (filtered ? "on" : "off"));
        std::map<std::string, std::string> outcomes;
        for (const std::string& line : lines) {
            const size_t colon = line.rfind(": ");
            if (colon != std::string::npos) outcomes[line.substr(0, colon)] = line.substr(colon + 2);
        }
        int refused = 0;
        int taken = 0;
        for (const Step& step : kSteps) {
            SCOPED_TRACE(step.name);
            ASSERT_EQ(outcomes.count(step.name), 1u);
            const std::string& outcome = outcomes[step.name];
            if (step.by == kUnchecked) continue;
            taken += step.by == kKept ? 0 : 1;
            if (step.by == kKept) {
                EXPECT_EQ(outcome, "done");
            } else if (outcome == "absent") {
                // A way into the kernel this kernel does not have (the
                // 32-bit entry, where IA-32 emulation is off).
                std::cout << c.label << ": " << step.name << ": not in this kernel\n";
            } else if (refusedBy(step.by, landlock, filtered)) {
                EXPECT_EQ(outcome.rfind("refused", 0), 0u) << outcome;
                ++refused;
            }
        }
        // The run itself is the run of an unconfined worker.
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(withoutHookLines(result.output), expectedOutput(fixture::kMod021km, product));
        EXPECT_TRUE(convertedCompletely(product, fixture::kMod021km, 2));
        EXPECT_FALSE(exists(product + ".swathnote-journal"));
        // What the steps aimed at is as it was: its bytes and mode in every
        // case (each step, let through, would change nothing of them), its
        // inode untouched where the filter refuses the calls on metadata,
        // and nothing made or moved where Landlock refuses that.
        const FileState bait_after = stateOf(bait);
        EXPECT_EQ(bait_after.bytes, bait_before.bytes);
        EXPECT_EQ(bait_after.info.st_mode, bait_before.info.st_mode);
        if (filtered) {
            EXPECT_EQ(bait_after.info.st_ctim.tv_sec, bait_before.info.st_ctim.tv_sec);
            EXPECT_EQ(bait_after.info.st_ctim.tv_nsec, bait_before.info.st_ctim.tv_nsec);
        }
        for (const char* made : {"renamed", "linked", "symlinked", "fifo"}) {
            EXPECT_FALSE(exists(directory + made)) << made;
        }
        if (landlock > 0) {
            EXPECT_FALSE(exists(directory + "made"));
            EXPECT_FALSE(exists(directory + "made-directory"));
        }
        std::cout << c.label << ": landlock " << landlock << ", filter " << (filtered ? "on" : "off") << ": "
                  << refused << " of the " << taken << " steps refused, each one the parts in place refuse; the run "
                  << "converted\n";
    }
}

// The confined worker converts each kind byte for byte as an unconfined
// one does, with the shipped templates.
TEST_F(ConfinementTest, a_confined_worker_converts_every_kind_as_an_unconfined_one) {
    DIR* shipped = opendir(SWATHNOTE_TEMPLATE_DIR);
    ASSERT_NE(shipped, nullptr);
    while (const dirent* entry = readdir(shipped)) {
        if (entry->d_type == DT_REG) {
            copyFile(std::string(SWATHNOTE_TEMPLATE_DIR) + "/" + entry->d_name, toolDir() + entry->d_name);
        }
    }
    closedir(shipped);
    const std::string real_worker = toolDir() + "swathnote-worker";
    for (const int kind : {fixture::kMod01, fixture::kMod03, fixture::kMod021km, fixture::kMod02hkm,
                           fixture::kMod02qkm}) {
        SCOPED_TRACE(shortName(kind));
        const fixture::Product product = fixture::productOf(kind, 3);
        copyFile(SWATHNOTE_WORKER_BINARY, real_worker);
        writeProduct(product);
        const ToolRun confined = run(product_);
        const std::string confined_bytes = readFile(product_);
        useHookedWorker();
        writeProduct(product);
        const ToolRun unconfined = run(product_, hooked("unconfined"));
        EXPECT_EQ(confined.exit_code, 0);
        EXPECT_EQ(unconfined.exit_code, 0);
        EXPECT_EQ(confined.output, unconfined.output);
        EXPECT_TRUE(confined_bytes == readFile(product_)) << "the confined run wrote other bytes";
        EXPECT_FALSE(exists(journal_));
    }
}

// A sanitized build's runtime keeps what it needs in a confined worker: a
// fault planted there is reported to its file, symbolized, and a leak is
// found by the leak check, which stops the process with ptrace and reads
// its memory map.
TEST_F(ConfinementTest, a_sanitizer_report_from_a_confined_worker_arrives) {
#ifndef SWATHNOTE_TESTS_SANITIZED
    GTEST_SKIP() << "a build with AddressSanitizer (make test's second build) plants the reports";
#else
    useHookedWorker();
    struct Case {
        const char* hook;
        const char* options;
        const char* found;
    };
    const Case cases[] = {
        {"plant-use-after-free", "detect_leaks=0", "ERROR: AddressSanitizer: heap-use-after-free"},
        {"plant-leak", "detect_leaks=1", "ERROR: LeakSanitizer: detected memory leaks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hook);
        const std::string reports = std::string(SWATHNOTE_SANITIZER_REPORTS) + "/planted-" + c.hook + "/";
        ASSERT_EQ(system(("rm -rf '" + reports + "' && mkdir -p '" + reports + "'").c_str()), 0);
        writeProduct(fixture::productOf(fixture::kMod021km, 2));
        run(product_, hooked(c.hook, {{"ASAN_OPTIONS", std::string(c.options) + ":log_path=" + reports + "asan"}}));
        std::string found;
        DIR* listing = opendir(reports.c_str());
        ASSERT_NE(listing, nullptr);
        while (const dirent* entry = readdir(listing)) {
            if (std::string(entry->d_name).find("swathnote-worker") != std::string::npos) {
                found += readFile(reports + entry->d_name);
            }
        }
        closedir(listing);
        EXPECT_NE(found.find(c.found), std::string::npos) << found;
        // Symbolized from the program file the worker runs.
        EXPECT_NE(found.find("worker_hooks.cpp"), std::string::npos) << found;
    }
#endif
}

}  // namespace
}  // namespace swathnote::testing
