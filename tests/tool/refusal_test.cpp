// Every refusal names its cause, as an operator reads it: what happened and
// what to do, with the product left as it was, and none claims a journal, a
// store or a disk error that did not happen.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "store/journal.hpp"
#include "tests/tool/tool_test.hpp"

namespace swathnote::testing {
namespace {

constexpr char kStrace[] = "/usr/bin/strace";

using RefusalTest = ToolTest;

// The tool under strace, where LeakSanitizer cannot work (in a sanitized
// build; elsewhere the setting is not read).
ToolOptions traced(ToolOptions how) {
    how.binary = kStrace;
    how.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    return how;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The tool starts its worker program from beside its own program file. Where
// it is missing, cannot be run, is another build's, cannot be loaded, or
// leaves before it reports, the run says so, with where it looked, before
// the product is touched.
TEST_F(RefusalTest, a_worker_program_that_cannot_do_its_work_is_named) {
    const std::string worker = toolDir() + "swathnote-worker";
    struct Case {
        const char* label;
        std::function<void()> put;
        std::string line;
    };
    const auto script = [&](const char* body) {
        return [&, body] {
            writeFile(worker, std::string("#!/bin/sh\n") + body + "\n");
            chmod(worker.c_str(), 0755);
        };
    };
    const Case cases[] = {
        {"missing", [&] { unlink(worker.c_str()); },
         "ERROR: can not start " + worker + ": No such file or directory; swathnote needs it beside its own program "
         "file\n"},
        {"not executable",
         [&] {
             copyFile(SWATHNOTE_WORKER_BINARY, worker);
             chmod(worker.c_str(), 0644);
         },
         "ERROR: can not start " + worker + ": Permission denied; swathnote needs it beside its own program file\n"},
        {"not a program", [&] { writeFile(worker, std::string(100, '\0')), chmod(worker.c_str(), 0755); },
         "ERROR: can not start " + worker + ": Exec format error; swathnote needs it beside its own program file\n"},
        {"another build's", [&] { copyFile(SWATHNOTE_OTHER_BUILD_WORKER, worker); },
         "ERROR: " + worker + " is the worker program of another build of swathnote: install the two from one build\n"},
        {"its libraries missing", [&] { copyFile(NEEDS_MISSING_LIBRARY, worker); },
         "ERROR: " + worker + " could not be loaded: a library it needs is missing\n"},
        {"leaving before it reports", script("exit 11"),
         "ERROR: " + worker + " stopped before it said what " + dir() + "product.hdf is; it is left as it was\n"},
    };
    const std::string path = writeProduct(fixture::kMod021km);
    const std::string before = readFile(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.put();
        const ToolRun result = run(path);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.output, std::string(kBanner) + c.line);
        EXPECT_EQ(result.errors, "");
        EXPECT_TRUE(readFile(path) == before);
        EXPECT_FALSE(exists(path + ".swathnote-journal"));
    }
    // With its own worker back, the product converts.
    copyFile(SWATHNOTE_WORKER_BINARY, worker);
    EXPECT_EQ(run(path).exit_code, 0);
    EXPECT_TRUE(convertedCompletely(path, fixture::kMod021km, 2));
}

// A product named as long as a name may be (255 bytes) leaves no room for
// ".swathnote-journal": its journal is named after as much of its name as
// fits and a hash of the whole, and is found again from the product alone,
// as a run that was killed before it removed it shows.
TEST_F(RefusalTest, a_product_of_the_longest_name_has_a_journal_all_the_same) {
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to kill a run";
    const std::string name = std::string(251, 'g') + ".hdf";
    const std::string path = writeProduct(fixture::productOf(fixture::kMod021km, 2), name);
    const std::string before = readFile(path);
    const auto journal = store::journalPathFor(path);
    ASSERT_TRUE(journal.has_value());
    const std::string journal_name = journal->substr(journal->rfind('/') + 1);
    EXPECT_LE(journal_name.size(), 255u);
    EXPECT_EQ(journal_name.substr(0, 220), name.substr(0, 220));

    // Killed as it removes the journal of a complete store: the journal is
    // left, and the next run brings the product back first.
    const ToolRun killed = runTool(traced(options()), {"-f", "-qq", "-o", "/dev/null", "-e", "trace=unlink,unlinkat", "-e",
                                         "inject=unlink,unlinkat:signal=SIGKILL", "-P", *journal, "--", toolPath(), path});
    EXPECT_NE(killed.exit_code, 0);
    ASSERT_TRUE(exists(*journal)) << killed.output;
    const std::string converted = readFile(path);
    EXPECT_FALSE(converted == before);

    const ToolRun next = run(path);
    EXPECT_EQ(next.exit_code, 0) << next.output;
    const std::string restored = std::string(kBanner) + "WARNING: " + path + " was restored after an interrupted run\n";
    EXPECT_EQ(next.output.substr(0, restored.size()), restored);
    EXPECT_TRUE(readFile(path) == converted) << "the restored product was not converted again alike";
    EXPECT_FALSE(exists(*journal));
}

// A product so deep that its journal's path would be longer than the system
// opens: refused with why, untouched.
TEST_F(RefusalTest, a_product_too_deep_for_a_journal_beside_it_is_refused_with_why) {
    std::string deep = dir();
    while (deep.size() + 200 + 40 < PATH_MAX) {
        deep += std::string(200, 'd') + "/";
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << std::strerror(errno);
    }
    // Room for the product's name, not for the journal's.
    const std::string path = deep + std::string(PATH_MAX - 1 - deep.size() - 10, 'p') + ".hdf";
    ASSERT_LT(path.size(), static_cast<size_t>(PATH_MAX));
    ASSERT_TRUE(fixture::write(path, fixture::productOf(fixture::kMod021km, 2)));
    const std::string before = readFile(path);
    const ToolRun result = run(path);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, std::string(kBanner) + "ERROR: the journal beside " + path +
                                 " would have a path longer than the 4095 bytes this system opens: move the product "
                                 "to a shorter path\n");
    EXPECT_TRUE(readFile(path) == before);
}

// The lock refused (a file system without locks, a lock table full): the
// run says so in the system's words, and touches nothing.
TEST_F(RefusalTest, a_lock_refused_is_named_with_the_reason) {
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to refuse the lock";
    const std::string path = writeProduct(fixture::kMod021km);
    const std::string before = readFile(path);
    const ToolRun result = runTool(traced(options()), {"-f", "-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
                                         "inject=flock:error=ENOLCK", "--", toolPath(), path});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, std::string(kBanner) + "ERROR: " + path + " can not be locked: No locks available\n");
    EXPECT_TRUE(readFile(path) == before);
    EXPECT_FALSE(exists(path + ".swathnote-journal"));
}

// A journal that cannot be applied (the user may not write the product it
// was made for) is kept, and the run says so, not that a store failed.
TEST_F(RefusalTest, a_journal_that_cannot_be_applied_is_kept_and_named) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to kill a run";
    const std::string path = writeProduct(fixture::kMod021km);
    const std::string journal = path + ".swathnote-journal";
    runTool(traced(options()), {"-f", "-qq", "-o", "/dev/null", "-e", "trace=unlink,unlinkat", "-e",
                  "inject=unlink,unlinkat:signal=SIGKILL", "-P", journal, "--", toolPath(), path});
    ASSERT_TRUE(exists(journal));
    // The user may read the journal (the product's owner made it) but not
    // write the product.
    ASSERT_EQ(chmod(journal.c_str(), 0644), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const std::string before = readFile(path);

    ToolOptions nobody = options();
    nobody.as_nobody = true;
    const ToolRun result = run(path, nobody);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, std::string(kBanner) + "ERROR: " + path + " could not be restored from " + journal +
                                 " after an interrupted run; the journal is kept for the next run\n");
    EXPECT_TRUE(readFile(path) == before);
    EXPECT_TRUE(exists(journal));
}

// Sets an attribute, through the vgroup interface, on the vgroup of the
// library's model that describes the dataset `dataset` (class Var0.0).
bool noteOnDatasetVgroup(const std::string& path, const std::string& dataset) {
    hdf::VFile file(path.c_str(), DFACC_WRITE);
    for (int32 ref = Vgetid(file.id(), -1); ref != hdf::kFail; ref = Vgetid(file.id(), ref)) {
        hdf::Vgroup vgroup{Vattach(file.id(), ref, "w")};
        char name[VGNAMELENMAX + 1] = {};
        char cls[VGNAMELENMAX + 1] = {};
        Vgetname(vgroup.id(), name);
        Vgetclass(vgroup.id(), cls);
        if (std::string(cls) == "Var0.0" && name == dataset) {
            return Vsetattr(vgroup.id(), "station", DFNT_CHAR8, 6, "Lannion") != hdf::kFail;
        }
    }
    return false;
}

TEST_F(RefusalTest, attributes_of_the_library_vgroups_that_a_store_would_drop_are_kept) {
    // A first run writes the library's model anew, without them: refused.
    const std::string path = writeProduct(fixture::kMod021km);
    ASSERT_TRUE(noteOnDatasetVgroup(path, "SolarZenith"));
    const std::string before = readFile(path);
    const ToolRun refused = run(path);
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_EQ(refused.output, std::string(kBanner) + "Appending HDF-EOS/ECS metadata to " + path + "\n*\nERROR: " +
                                  path + " is left as it was: its vgroup \"SolarZenith\" of class Var0.0 carries "
                                  "attributes, which the HDF4 library drops when it stores the product\n");
    EXPECT_TRUE(readFile(path) == before);
    EXPECT_FALSE(exists(path + ".swathnote-journal"));

    // On a product converted before, a run that sets nothing leaves them
    // and the product as they are.
    const std::string converted = writeProduct(fixture::productOf(fixture::kMod021km, 2), "converted.hdf");
    ASSERT_EQ(run(converted).exit_code, 0);
    ASSERT_TRUE(noteOnDatasetVgroup(converted, "SolarZenith"));
    const std::string noted = readFile(converted);
    const ToolRun again = run(converted);
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_TRUE(readFile(converted) == noted);
}

}  // namespace
}  // namespace swathnote::testing
