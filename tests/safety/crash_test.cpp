// A power loss at any moment of a run on a product that is on disk leaves it,
// after the next run, as it was or completely converted, and no journal
// behind. The file-system calls of a run are recorded with strace; every
// state a crash could leave under a pessimistic model (crash_model.hpp) is
// put on disk, and the tool run once more on it.
//
// SWATHNOTE_CRASH_STATES sets how many states are drawn at a point that
// allows more (16 by default; `make crash-sweep` draws far more).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "tests/safety/product_test.hpp"
#include "tests/safety/crash_model.hpp"
#include "tests/safety/shard.hpp"
#include "tests/support/file_system.hpp"
#include "tests/support/prebuilt.hpp"

namespace swathnote::testing {
namespace {

constexpr char kL1b[] = "MODIS_SWATH_Type_L1B";

using crash::Op;

void syncPath(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
}

// Replaces the file's bytes in place, keeping the file itself (its inode,
// birth time and generation), as a crash leaves a file.
void rewriteInPlace(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

TEST(crash_model_test, the_trace_of_a_run_gives_its_calls_on_the_watched_files) {
    // As strace -f -y -xx prints them, calls split by another process's, and
    // results lined up.
    const std::string trace =
        "10 openat(AT_FDCWD<\\x2f\\x64>, \"\\x2f\\x64\\x2f\\x6a\", O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC, 0600) = "
        "5<\\x2f\\x64\\x2f\\x6a>\n"
        "10  write(5<\\x2f\\x64\\x2f\\x6a>, \"\\x61\\x62\\x63\", 3) = 3\n"
        "10 write(5<\\x2f\\x64\\x2f\\x6a>, \"\\x64\", 1) = 1\n"
        "10 fsync(5<\\x2f\\x64\\x2f\\x6a> <unfinished ...>\n"
        "11 lseek(4<\\x2f\\x64\\x2f\\x70>, 0, SEEK_SET <unfinished ...>\n"
        "10 <... fsync resumed>)              = 0\n"
        "11 <... lseek resumed>)              = 0\n"
        "10 fsync(6<\\x2f\\x64>) = 0\n"
        "11 lseek(4<\\x2f\\x64\\x2f\\x70>, 8192, SEEK_SET) = 8192\n"
        "10 read(7<\\x70\\x69\\x70\\x65>,  <unfinished ...>\n"
        "11 write(4<\\x2f\\x64\\x2f\\x70>, \"\\x00\\x01\", 2) = 2\n"
        "10 <... read resumed>\"\\x41\", 1) = 1\n"
        "11 write(4<\\x2f\\x64\\x2f\\x70>, \"\\x02\", 1) = -1 ENOSPC (No space left on device)\n"
        "11 pwrite64(4<\\x2f\\x64\\x2f\\x70>, \"\\x09\", 1, 3) = 1\n"
        "11 write(9<\\x2f\\x65\\x2f\\x71>, \"\\x09\", 1) = 1\n"
        "11 fdatasync(4<\\x2f\\x64\\x2f\\x70>) = 0\n"
        "10 ftruncate(5<\\x2f\\x64\\x2f\\x6a>, 2) = 0\n"
        "10 unlink(\"\\x2f\\x64\\x2f\\x6a\") = 0\n"
        "10 +++ exited with 0 +++\n";
    std::string error;
    const std::vector<Op> ops = crash::parseTrace(trace, "/d", error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(ops.size(), 10u);
    EXPECT_EQ(ops[0].kind, Op::Kind::Create);
    EXPECT_EQ(ops[0].path, "/d/j");
    EXPECT_EQ(ops[2].offset, 3u) << "a write goes on where the last one ended";
    EXPECT_EQ(ops[2].bytes, "d");
    EXPECT_EQ(ops[3].kind, Op::Kind::SyncFile);
    EXPECT_EQ(ops[4].kind, Op::Kind::SyncDirectory);
    EXPECT_EQ(ops[5].offset, 8192u) << "after a seek";
    EXPECT_EQ(ops[5].bytes, std::string("\0\1", 2));
    EXPECT_EQ(ops[6].offset, 3u) << "pwrite64 names its offset; the failed write is left out";
    EXPECT_EQ(ops[7].kind, Op::Kind::SyncFile) << "a file outside the directory is left out";
    EXPECT_EQ(ops[8].kind, Op::Kind::Truncate);
    EXPECT_EQ(ops[8].length, 2u);
    EXPECT_EQ(ops[9].kind, Op::Kind::Unlink);

    EXPECT_TRUE(crash::parseTrace("1 write(4<\\x2f\\x64\\x2f\\x70>, \"\\x00\"..., 2) = 2\n", "/d", error).empty());
    EXPECT_NE(error, "") << "a write strace cut short";
}

TEST(crash_model_test, unsynced_writes_lengths_and_names_may_each_be_lost) {
    const std::string page(4096, 'o');
    const crash::Files initial = {{"/d/p", page + page}};
    const std::vector<Op> ops = {
        {Op::Kind::Create, "/d/j"},
        {Op::Kind::Write, "/d/j", 0, "journal"},
        {Op::Kind::SyncFile, "/d/j"},
        {Op::Kind::SyncDirectory, "/d"},
        // A write across both pages, and one appended.
        {Op::Kind::Write, "/d/p", 4090, "nnnnnnnnnn"},
        {Op::Kind::Write, "/d/p", 8192, "tail"},
        {Op::Kind::SyncFile, "/d/p"},
        {Op::Kind::Unlink, "/d/j"},
    };
    const auto states = crash::crashStates(initial, ops, 1024, 1);
    const auto count_after = [&](size_t after) {
        size_t n = 0;
        for (const auto& state : states) n += state.after == after ? 1 : 0;
        return n;
    };
    // Before anything: the product only.
    EXPECT_EQ(states.front().files, initial);
    // The journal created, not yet synced: absent, or present and empty;
    // once written, also with its bytes, or as long but zeros.
    EXPECT_EQ(count_after(1), 1u) << "an empty journal";
    EXPECT_EQ(count_after(2), 2u) << "the journal with its bytes, or zeros";
    // Two pages of the first write and one appended page, each kept or lost,
    // and the length old or new: at the old length the appended page is cut,
    // and those four states came at the point before; at the new one each
    // of the eight is new.
    size_t product_states = 0;
    bool torn = false;
    for (const auto& state : states) {
        if (state.after != 6) continue;
        ++product_states;
        const std::string& p = state.files.at("/d/p");
        torn = torn || (p.substr(4090, 6) == "nnnnnn" && p.substr(4096, 4) == "oooo");
        EXPECT_TRUE(state.files.count("/d/j")) << "the journal's name was synced";
    }
    EXPECT_EQ(product_states, 8u);
    EXPECT_TRUE(torn) << "a write kept in one page and lost in the other";
    // Once the product is synced, only the unlink is open.
    for (const auto& state : states) {
        if (state.after < 7) continue;
        EXPECT_EQ(state.files.at("/d/p"), page.substr(0, 4090) + std::string(10, 'n') + page.substr(4) + "tail");
    }
    EXPECT_EQ(count_after(7), 0u) << "the synced product with the journal: the point before had it";
    EXPECT_EQ(count_after(8), 1u) << "the journal's unlink kept";
}

// Each case a shard (tests/safety/shard.hpp): every run is recorded in each,
// and shard k of n recovers every n-th of the run's crash states from the
// k-th.
class CrashTest : public ProductTest, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        ProductTest::SetUp();
        if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
        directory_ = dir().substr(0, dir().size() - 1);
        const char* states = std::getenv("SWATHNOTE_CRASH_STATES");
        per_point_ = states ? std::strtoul(states, nullptr, 10) : 16;
    }

    // Records a run on the product as it is now, on disk; empty on failure.
    std::vector<Op> record() {
        syncPath(product_, O_RDONLY);
        syncPath(directory_, O_RDONLY | O_DIRECTORY);
        const std::string trace = dir() + "run.trace";
        const ToolRun recorded = traced(
            {"-f", "-qq", "-y", "-xx", "-s", "4194304", "-o", trace, "-e", std::string("trace=") + crash::kTracedCalls});
        EXPECT_EQ(recorded.exit_code, 0) << recorded.output;
        std::string error;
        std::vector<Op> ops = crash::parseTrace(readFile(trace), directory_, error);
        EXPECT_EQ(error, "");
        return ops;
    }

    // Puts the state on disk: the product rewritten in place, the journal
    // there or not.
    void restore(const crash::Files& state) {
        const auto product = state.find(product_);
        ASSERT_NE(product, state.end()) << "a state without the product";
        rewriteInPlace(product_, product->second);
        unlink(journal_.c_str());
        const auto journal = state.find(journal_);
        if (journal != state.end()) {
            writeFile(journal_, journal->second);
            ASSERT_EQ(chmod(journal_.c_str(), 0600), 0);
        }
        ASSERT_EQ(state.size(), journal != state.end() ? 2u : 1u) << "a file the run should not have made";
    }

    // One scenario: the product as `before`, recorded, and every crash state
    // of this shard recovered (of `per_point` a point, where given). Returns
    // the number of damaged states.
    size_t sweep(const std::string& label, const std::string& before, size_t per_point = 0) {
        rewriteInPlace(product_, before);
        const auto contents = datasetContents(product_);
        const std::vector<Op> ops = record();
        if (ops.empty()) {
            ADD_FAILURE() << label << ": nothing recorded";
            return 1;
        }
        if (!convertedNow(product_)) {
            ADD_FAILURE() << label << ": the recorded run did not convert the product: no crash state to try";
            return 1;
        }
        // A recording that lost calls would test nothing: every run creates
        // and writes its journal.
        const auto recorded = [&](Op::Kind kind, const std::string& path) {
            return std::any_of(ops.begin(), ops.end(), [&](const Op& op) { return op.kind == kind && op.path == path; });
        };
        if (!recorded(Op::Kind::Create, journal_) || !recorded(Op::Kind::Write, journal_)) {
            ADD_FAILURE() << label << ": the journal's creation was not recorded";
            return 1;
        }
        const auto states =
            crash::crashStates({{product_, before}}, ops, per_point == 0 ? per_point_ : per_point, 20261216);
        const Shard shard{GetParam(), kSweepShards};
        size_t damaged = 0;
        size_t tried = 0;
        for (size_t i = 0; i < states.size(); ++i) {
            if (!shard.takes(i)) continue;
            const crash::CrashState& state = states[i];
            ++tried;
            SCOPED_TRACE(label + ", crash after call " + std::to_string(state.after) + " of " +
                         std::to_string(ops.size()));
            restore(state.files);
            if (::testing::Test::HasFatalFailure()) return damaged + 1;
            const ToolRun recovery = run(product_);
            const bool whole = recovery.exit_code == 0 && convertedNow(product_) &&
                               datasetContents(product_) == contents && access(journal_.c_str(), F_OK) != 0;
            EXPECT_TRUE(whole) << "exit " << recovery.exit_code << "\n" << recovery.output;
            damaged += whole ? 0 : 1;
        }
        std::cout << fileSystemOf(dir()) << ": power loss, " << label << ": " << ops.size() << " calls recorded, " << states.size()
                  << " crash states, " << tried << " of them tried (" << shard.note() << "), damaged " << damaged << "\n";
        return damaged;
    }

    std::string directory_;
    size_t per_point_ = 16;
};

TEST_P(CrashTest, a_power_loss_anywhere_in_a_run_leaves_the_product_as_it_was_or_complete) {
    const std::string first = readFile(writeProduct(fixture::productOf(fixture::kMod021km, 2)));
    writeFile(dir() + "second.hdf", first);
    ASSERT_EQ(run(dir() + "second.hdf").exit_code, 0);
    const std::string second = readFile(dir() + "second.hdf");
    writeFile(dir() + "bare.hdf", first);
    ASSERT_TRUE(prebuild(dir() + "bare.hdf", [](Prebuilt& p) { p.vgroup(kL1b, "SWATH"); }));
    const std::string bare = readFile(dir() + "bare.hdf");

    writeFile(dir() + "first.hdf", first);
    const std::string earlier = convertedByAnEarlierVersion(dir() + "first.hdf");

    size_t damaged = 0;
    damaged += sweep("first run", first);
    damaged += sweep("second run", second);
    damaged += sweep("swath completion", bare);
    // Products whose store is the first run's with something more, a
    // quarter of the states a point.
    const size_t fewer = std::max<size_t>(per_point_ / 4, 2);
    for (const auto& [label, bytes] : featureProducts()) damaged += sweep(label, bytes, fewer);
    // A store that only names the swath's dimensions.
    nameDimensions(true);
    damaged += sweep("converted by an earlier version", earlier, fewer);
    EXPECT_EQ(damaged, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sweep, CrashTest, ::testing::Range(0, kSweepShards), shardName);

}  // namespace
}  // namespace swathnote::testing
