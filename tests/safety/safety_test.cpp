// A run either completes or leaves the product byte-identical, whatever fails
// and whenever a process of the run dies; hostile files are never touched.
// Faults are injected with strace: a process killed just before a write, or
// every write from a given one on failing.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>

#include "store/durability.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"
#include "tests/safety/product_test.hpp"
#include "tests/safety/shard.hpp"
#include "tests/support/file_system.hpp"
#include "tests/support/netcdf.hpp"
#include "tests/support/prebuilt.hpp"

namespace swathnote::testing {
namespace {

constexpr char kTimeout[] = "/usr/bin/timeout";
constexpr char kL1b[] = "MODIS_SWATH_Type_L1B";

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class SafetyTest : public ProductTest {
  protected:
    void SetUp() override {
        ProductTest::SetUp();
        if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    }

    // The product converted completely with the test templates (and, with
    // the swath's structure, its fields' dimensions named).
    bool complete(const std::string& path) {
        if (named_ && !dimensionsNamed(path)) return false;
        if (textAttribute(path, "HDFEOSVersion") != "HDFEOS_V2.6" ||
            textAttribute(path, "StructMetadata.0") !=
                (named_ ? namedStructure() : expectedStruct(fixture::kMod021km, 2)) ||
            textAttribute(path, "CoreMetadata.0") != expectedCore(fixture::kMod021km, 2) ||
            textAttribute(path, "ArchiveMetadata.0") != expectedArchive(fixture::kMod021km)) {
            return false;
        }
        const std::string tree = swathTree(path, kL1b);
        return tree.find("Geolocation Fields [SWATH Vgroup]: sds:Latitude, sds:Longitude\n") != std::string::npos &&
               tree.find("Data Fields [SWATH Vgroup]: sds:EV_1KM_RefSB, sds:EV_1KM_Emissive, sds:SolarZenith\n") !=
                   std::string::npos &&
               tree.find("Swath Attributes [SWATH Vgroup]:\n") != std::string::npos &&
               vgroupsNamed(path, kL1b).size() == 1;
    }

    ToolRun underStrace(std::vector<std::string> strace_args) {
        strace_args.insert(strace_args.begin(), {"-f", "-qq", "-o", "/dev/null"});
        return traced(strace_args);
    }

    // The starting points of the fault tests: a first run, a second run over
    // a converted product, the completion of a bare swath vgroup, and every
    // attribute rewritten; and with the swath's structure a first run that
    // names the dimensions too, and a store that only names them, of a
    // product an earlier version converted.
    struct Scenario {
        std::string label;
        std::string before;
        bool named = false;  // run with the swath's structure
        // The sweeps try every this many of their points: products whose
        // store is the first run's with something more, tried more thinly.
        int every = 1;
    };
    std::vector<Scenario> scenarios() {
        std::vector<Scenario> made;
        const std::string first = writeProduct(fixture::productOf(fixture::kMod021km, 2), "first.hdf");
        made.push_back({"first run", readFile(first)});
        copyFile(first, dir() + "second.hdf");
        EXPECT_EQ(run(dir() + "second.hdf").exit_code, 0);
        made.push_back({"second run", readFile(dir() + "second.hdf")});
        copyFile(first, dir() + "bare.hdf");
        EXPECT_TRUE(prebuild(dir() + "bare.hdf", [](Prebuilt& p) { p.vgroup(kL1b, "SWATH"); }));
        made.push_back({"swath completion", readFile(dir() + "bare.hdf")});
        // Metadata of an older template set: every attribute is rewritten.
        fixture::Product older = fixture::productOf(fixture::kMod021km, 2);
        for (const char* name : {"HDFEOSVersion", "StructMetadata.0", "CoreMetadata.0", "ArchiveMetadata.0"}) {
            older.globals.push_back(fixture::text(name, std::string("older ") + name));
        }
        made.push_back({"metadata rewritten", readFile(writeProduct(older, "older.hdf"))});
        for (auto& [label, bytes] : featureProducts()) made.push_back({label, std::move(bytes), false, 3});
        made.push_back({"first run, dimensions named", readFile(first), true});
        made.push_back({"converted by an earlier version", convertedByAnEarlierVersion(first), true, 3});
        return made;
    }

    struct Figures {
        int points = 0;
        int damaged = 0;
    };
    // The product as a new file, as the step before a run leaves it: a file
    // truncated and written again is flushed by ext4 when it is closed.
    void freshProduct(const std::string& bytes) {
        unlink(product_.c_str());
        writeFile(product_, bytes);
    }
    // What an uninterrupted run makes of the product `before`.
    std::string convertedFrom(const std::string& before) {
        freshProduct(before);
        const ToolRun converted = run(product_);
        EXPECT_EQ(converted.exit_code, 0) << converted.output;
        return readFile(product_);
    }
    void killSweep(const std::string& label, const std::string& before, const char* mode,
                   const std::vector<std::string>& filter, Figures& figures, int every = 1);
    void faultSweep(const char* error, const std::string& label, const std::string& before, Figures& figures,
                    int every = 1);
};

TEST_F(SafetyTest, the_index_spans_several_blocks) {
    const std::string path = writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const int fd = open(path.c_str(), O_RDONLY);
    const auto blocks = store::indexBlocks(fd);
    close(fd);
    ASSERT_TRUE(blocks.has_value());
    EXPECT_GE(blocks->size(), 3u);
}

TEST_F(SafetyTest, a_run_changes_only_index_blocks_below_the_former_end) {
    size_t changed_outside = 0;
    std::string scenario_labels;
    for (const Scenario& scenario : scenarios()) {
        const std::string& label = scenario.label;
        const std::string& before = scenario.before;
        nameDimensions(scenario.named);
        scenario_labels += (scenario_labels.empty() ? "" : ", ") + label;
        SCOPED_TRACE(label);
        writeFile(product_, before);
        const int fd = open(product_.c_str(), O_RDONLY);
        const auto blocks = store::indexBlocks(fd);
        const auto snapshot = store::snapshotOf(fd);
        close(fd);
        ASSERT_TRUE(blocks.has_value());
        ASSERT_TRUE(snapshot.has_value());
        const store::Journal& journal = *snapshot;

        ASSERT_EQ(run(product_).exit_code, 0);
        const std::string after = readFile(product_);
        ASSERT_GE(after.size(), before.size());
        size_t outside = 0;
        for (size_t at = 0; at < before.size(); ++at) {
            if (before[at] == after[at]) continue;
            bool saved = at >= journal.tail.range.offset;
            for (const store::ByteRange& block : *blocks) {
                saved = saved || (at >= block.offset && at < block.offset + block.length);
            }
            outside += saved ? 0 : 1;
        }
        EXPECT_EQ(outside, 0u) << "bytes changed outside the saved index blocks and tail";
        changed_outside += outside;
        // A run over a converted product has nothing to do.
        if (label == "second run") {
            EXPECT_TRUE(after == before) << "a second run changed the product";
        }
        // What a journal checks before it is applied holds after a store.
        const int now = open(product_.c_str(), O_RDONLY);
        EXPECT_EQ(store::fingerprintOf(now, store::stableRegions(journal.saved, journal.length)), journal.fingerprint);
        close(now);
        EXPECT_TRUE(complete(product_));
    }
    std::cout << fileSystemOf(dir()) << ": " << scenario_labels
              << ": bytes changed outside the saved index blocks and tail: " << changed_outside
              << "; a second run left the product byte-identical\n";
}

// Kills the run from the product `before`, just before its n-th counted write
// for every n up to one past the last (`filter` says which writes count),
// or those of the sample (tests/support/file_system.hpp), or every `every`th
// of those, and runs the tool again after each kill.
void SafetyTest::killSweep(const std::string& label, const std::string& before, const char* mode,
                           const std::vector<std::string>& filter, Figures& figures, int every) {
    const std::string converted = convertedFrom(before);
    if (!complete(product_)) {
        ADD_FAILURE() << label << ": a run that nothing stops does not convert the product: nothing to sweep";
        return;
    }
    for (int n = sweepStart(); n < 500; n += sweepStride() * every) {
        SCOPED_TRACE(label + ", " + mode + ", write " + std::to_string(n));
        freshProduct(before);
        std::vector<std::string> args = filter;
        args.insert(args.end(), {"-e", "trace=write", "-e", "inject=write:signal=SIGKILL:when=" + std::to_string(n)});
        const ToolRun killed = underStrace(args);
        ++figures.points;

        const std::string now = readFile(product_);
        const bool identical = now == before;
        const bool held = exists(journal_);
        const bool whole = identical || held || complete(product_);
        EXPECT_TRUE(whole) << killed.output;
        if (killed.exit_code == 1) {
            // The parent survived its killed child and rolled back.
            EXPECT_TRUE(identical);
            EXPECT_FALSE(held);
        }

        const ToolRun again = run(product_);
        EXPECT_EQ(again.exit_code, 0) << again.output;
        // A journal whose writing was cut short is dropped silently; a
        // product that changed is restored with a warning.
        const bool warned =
            again.output.find("WARNING: " + product_ + " was restored after an interrupted run\n") !=
            std::string::npos;
        if (!held) {
            EXPECT_FALSE(warned);
        } else if (!identical) {
            EXPECT_TRUE(warned);
        }
        // Byte for byte what a run that nothing stopped makes.
        const bool valid = complete(product_) && !exists(journal_) && readFile(product_) == converted;
        EXPECT_TRUE(valid);
        figures.damaged += whole && valid ? 0 : 1;
        if (killed.exit_code == 0) break;  // one past the last write: nothing was killed
    }
}

// Makes every write of the run from the n-th on fail with `error`, for
// every n (or every n of the sample, or every `every`th of those) until a
// run no longer meets a failure.
void SafetyTest::faultSweep(const char* error, const std::string& label, const std::string& before,
                            Figures& figures, int every) {
    freshProduct(before);
    const ToolRun clean = run(product_);
    const std::string& unfaulted = clean.output;
    const std::string converted = readFile(product_);
    if (clean.exit_code != 0 || !complete(product_)) {
        ADD_FAILURE() << label << ": a run that meets no failure does not convert the product: nothing to sweep\n"
                      << unfaulted;
        return;
    }
    for (int n = sweepStart(); n < 500; n += sweepStride() * every) {
        SCOPED_TRACE(std::string(error) + ", " + label + ", from write " + std::to_string(n));
        freshProduct(before);
        const ToolRun failed = underStrace(
            {"-e", "trace=write", "-e", "inject=write:error=" + std::string(error) + ":when=" + std::to_string(n) + "+"});
        ++figures.points;
        const bool identical = readFile(product_) == before;
        const bool ok = (failed.exit_code == 1 && identical) ||
                        (failed.exit_code == 0 && complete(product_) && readFile(product_) == converted);
        EXPECT_TRUE(ok) << "exit " << failed.exit_code << "\n" << failed.output;
        EXPECT_FALSE(exists(journal_));
        figures.damaged += ok && !exists(journal_) ? 0 : 1;
        if (failed.exit_code == 0 && failed.output == unfaulted) break;
    }
}

// The sweeps, each a case a shard (tests/safety/shard.hpp). A shard names
// the sweeps it did and the points each tried: the shards' sweeps are each
// of them once.
class ShardedSafetyTest : public SafetyTest, public ::testing::WithParamInterface<int> {
  protected:
    Shard shard() const { return {GetParam(), kSweepShards}; }
    // Runs `sweep` (a whole sweep, adding its points to `figures`) where it
    // is this shard's, and notes it with the points it tried.
    template <typename Sweep>
    void unit(const std::string& label, Figures& figures, Sweep&& sweep) {
        if (!shard().takes(units_++)) return;
        const int before = figures.points;
        sweep();
        done_ += (done_.empty() ? "" : ", ") + label + " " + std::to_string(figures.points - before);
    }
    // "shard 1 of 4, sweeps: first run (writes to the product) 41, ..."
    std::string shardNote() const { return shard().note() + ", sweeps: " + (done_.empty() ? "none" : done_); }

  private:
    size_t units_ = 0;
    std::string done_;
};

TEST_P(ShardedSafetyTest, killed_at_every_write_the_product_is_whole) {
    Figures figures;
    for (const Scenario& s : scenarios()) {
        nameDimensions(s.named);
        const std::vector<std::pair<const char*, std::vector<std::string>>> modes = {
            {"writes to the product", {"-P", product_}},
            {"writes to the journal", {"-P", journal_}},
            {"every write of each process", {}}};
        for (const auto& mode : modes) {
            unit(s.label + " (" + mode.first + ")", figures,
                 [&] { killSweep(s.label, s.before, mode.first, mode.second, figures, s.every); });
        }
    }
    std::cout << fileSystemOf(dir()) << ": kill points tried: " << figures.points << " (" << strideNote()
              << "; of the products stored with more than a first run's store, every third of those), damaged "
                 "products: "
              << figures.damaged << "; " << shardNote() << "\n";
}

TEST_P(ShardedSafetyTest, failing_writes_leave_the_product_as_it_was_or_complete) {
    Figures figures;
    for (const char* error : {"ENOSPC", "EIO"}) {
        for (const Scenario& s : scenarios()) {
            nameDimensions(s.named);
            unit(s.label + " (" + error + ")", figures,
                 [&] { faultSweep(error, s.label, s.before, figures, s.every); });
        }
    }
    std::cout << fileSystemOf(dir()) << ": fault points tried: " << figures.points << " (" << strideNote()
              << "; of the products stored with more than a first run's store, every third of those), damaged "
                 "products: "
              << figures.damaged << "; " << shardNote() << "\n";
}

TEST_P(ShardedSafetyTest, a_product_in_the_page_cache_is_as_safe_from_kills_and_failing_writes) {
    // With its data the product is 3.4 MB: written again before each run,
    // it is still pending, and the run syncs nothing.
    fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
    for (fixture::Dataset& dataset : product.datasets) dataset.written = true;
    const std::string before = readFile(writeProduct(product, "cached.hdf"));
    // A sync of the whole machine (another test unmounting a file system)
    // can write it out at once: it is then laid down again.
    decltype(store::pendingPages(0)) pending;
    for (int attempt = 0; attempt < 5; ++attempt) {
        freshProduct(before);
        const int fd = open(product_.c_str(), O_RDONLY);
        pending = store::pendingPages(fd);
        close(fd);
        if (!pending || store::durabilityFor(pending) == store::Durability::Cached) break;
    }
    if (!pending) GTEST_SKIP() << "no cachestat(2): every run syncs, as the other sweeps show";
    if (fileSystemOf(dir()) == "tmpfs") {
        // Its pages are never dirty to cachestat: nothing is written back.
        EXPECT_EQ(store::durabilityFor(pending), store::Durability::Synced);
        GTEST_SKIP() << "tmpfs: a product just written has " << pending->dirty + pending->writeback
                     << " pages pending: every product counts as on disk, and every run syncs, as the other "
                        "sweeps show";
    }
    ASSERT_EQ(store::durabilityFor(pending), store::Durability::Cached);

    Figures kills;
    unit("first run (writes to the product)", kills,
         [&] { killSweep("first run", before, "writes to the product", {"-P", product_}, kills); });
    unit("first run (every write of each process)", kills,
         [&] { killSweep("first run", before, "every write of each process", {}, kills); });
    Figures faults;
    for (const char* error : {"ENOSPC", "EIO"}) {
        unit(std::string("first run (") + error + ")", faults, [&] { faultSweep(error, "first run", before, faults); });
    }
    std::cout << fileSystemOf(dir()) << ": in the page cache (" << strideNote() << "): kill points tried: " << kills.points << ", damaged products: " << kills.damaged
              << "; fault points tried: " << faults.points << ", damaged products: " << faults.damaged << "; "
              << shardNote() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Sweep, ShardedSafetyTest, ::testing::Range(0, kSweepShards), shardName);

TEST_F(SafetyTest, an_interrupted_run_is_restored_by_the_next) {
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const std::string before = readFile(product_);
    // Killed as it removes the journal: the product is complete, and the
    // journal still holds it.
    const ToolRun killed =
        underStrace({"-P", journal_, "-e", "trace=unlink", "-e", "inject=unlink:signal=SIGKILL:when=1"});
    EXPECT_NE(killed.exit_code, 0);
    ASSERT_TRUE(exists(journal_));

    const ToolRun again = run(product_);
    EXPECT_EQ(again.exit_code, 0);
    std::string expected = expectedOutput(fixture::kMod021km, product_);
    expected.insert(std::strlen(kBanner), "WARNING: " + product_ + " was restored after an interrupted run\n");
    EXPECT_EQ(again.output, expected);
    EXPECT_TRUE(complete(product_));
    EXPECT_FALSE(exists(journal_));

    // Restored means exactly as before: the product is byte for byte what a
    // run that nothing stopped makes.
    const std::string restored = readFile(product_);
    EXPECT_TRUE(convertedFrom(before) == restored);
}

TEST_F(SafetyTest, a_store_that_cannot_be_undone_keeps_its_journal_and_says_so) {
    // Every write of the store to the product after its first fails, and so
    // does every write of the rollback that follows: the product is left
    // changed, the journal beside it, and the run says which.
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const std::string before = readFile(product_);
    const ToolRun failed =
        underStrace({"-P", product_, "-e", "trace=write,pwrite64", "-e", "inject=write:error=ENOSPC:when=2+", "-e",
                     "inject=pwrite64:error=EIO"});
    EXPECT_EQ(failed.output.find("could not be stored"), std::string::npos) << failed.output;
    // The next run applies that journal first, and converts the product as
    // a run that nothing stopped does.
    expectKeptForTheNextRun(failed, before);
}

// The worker starts while the tool looks at the journal, and must open the
// product only once the tool has restored it: one that opened it before would
// work on what the interrupted run left and store that over the restored
// file. The restore is slowed here, each of its writes by 0.3 s, so that the
// worker is ready long before it ends.
TEST_F(SafetyTest, the_worker_opens_the_product_only_once_it_is_restored) {
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const std::string before = readFile(product_);
    underStrace({"-P", journal_, "-e", "trace=unlink", "-e", "inject=unlink:signal=SIGKILL:when=1"});
    ASSERT_TRUE(exists(journal_));

    const ToolRun again = underStrace(
        {"-e", "trace=pwrite64,ftruncate", "-e", "inject=pwrite64,ftruncate:delay_enter=300000"});
    EXPECT_EQ(again.exit_code, 0);
    std::string expected = expectedOutput(fixture::kMod021km, product_);
    expected.insert(std::strlen(kBanner), "WARNING: " + product_ + " was restored after an interrupted run\n");
    EXPECT_EQ(again.output, expected);
    EXPECT_FALSE(exists(journal_));
    const std::string restored = readFile(product_);
    EXPECT_TRUE(convertedFrom(before) == restored);
}

// A directory bind-mounted read-only onto itself for as long as it lives.
class ReadOnlyMount {
  public:
    explicit ReadOnlyMount(const std::string& directory) : directory_(directory) {
        mounted_ = mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) == 0;
        read_only_ = mounted_ && mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                                       nullptr) == 0;
    }
    ~ReadOnlyMount() {
        if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
    }
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
    bool readOnly() const { return read_only_; }

  private:
    std::string directory_;
    bool mounted_ = false;
    bool read_only_ = false;
};

TEST_F(SafetyTest, a_product_that_cannot_be_written_or_journaled_is_left_untouched) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user and to mount";
    struct Case {
        const char* label;
        mode_t mode;       // of the product, in a directory of mode 0755
        bool as_nobody;
        bool read_only;    // the directory mounted read-only
        bool journal_tried;  // the product could be written: the run ends at its journal
    };
    const Case cases[] = {
        {"a directory nobody may write to, holding a product nobody may write", 0666, true, false, true},
        {"a product nobody may write", 0644, true, false, false},
        {"a product on a read-only mount", 0644, false, true, false},
        {"a product anyone may write, on a read-only mount, as nobody", 0666, true, true, false},
    };
    int index = 0;
    std::string cannot_mount;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string directory = dir() + "case" + std::to_string(index++) + "/";
        ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
        const std::string path = directory + "product.hdf";
        ASSERT_TRUE(fixture::write(path, fixture::productOf(fixture::kMod021km, 2)));
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        const std::string before = readFile(path);
        struct stat stat_before {};
        ASSERT_EQ(stat(path.c_str(), &stat_before), 0);

        std::optional<ReadOnlyMount> read_only;
        if (c.read_only) {
            read_only.emplace(directory);
            if (!read_only->readOnly()) {
                // Root without the right to mount, as in some containers.
                cannot_mount = std::strerror(errno);
                continue;
            }
            ASSERT_NE(access(path.c_str(), W_OK), 0);
            ASSERT_EQ(errno, EROFS);
        }
        ToolOptions how = options();
        how.as_nobody = c.as_nobody;
        const ToolRun result = run(path, how);
        EXPECT_EQ(result.exit_code, 1);
        std::string expected = std::string(kBanner) + "Appending HDF-EOS/ECS metadata to " + path + "\n*\n";
        if (c.journal_tried) expected += "ERROR: can not create " + path + ".swathnote-journal: Permission denied\n";
        EXPECT_EQ(result.output, expected);
        EXPECT_EQ(result.errors, "");
        read_only.reset();
        EXPECT_TRUE(readFile(path) == before);
        EXPECT_FALSE(exists(path + ".swathnote-journal"));
        struct stat stat_after {};
        ASSERT_EQ(stat(path.c_str(), &stat_after), 0);
        EXPECT_EQ(stat_after.st_mtim.tv_nsec, stat_before.st_mtim.tv_nsec);
        EXPECT_EQ(stat_after.st_mtim.tv_sec, stat_before.st_mtim.tv_sec);
    }
    if (!cannot_mount.empty()) GTEST_SKIP() << "cannot mount read-only here (" << cannot_mount << "): those cases were not run";
}

TEST_F(SafetyTest, where_only_a_writable_descriptor_may_lock_the_run_locks_through_one) {
    // NFS refuses an exclusive flock() on a descriptor open only for reading
    // (EBADF): strace makes the first flock of a run fail so.
    const std::vector<std::string> as_on_nfs = {"-f", "-qq", "-o", "/dev/null", "-e", "trace=flock",
                                                "-e", "inject=flock:error=EBADF:when=1"};
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const std::string converted = convertedFrom(readFile(product_));
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    ToolRun result = traced(as_on_nfs);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, expectedOutput(fixture::kMod021km, product_));
    EXPECT_TRUE(readFile(product_) == converted);
    EXPECT_FALSE(exists(journal_));

    // A product the user may not write is locked shared there, and the run
    // ends where its open for writing fails, as on any file system.
    if (geteuid() != 0) return;
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const std::string before = readFile(product_);
    ToolOptions how = options();
    how.binary = kStrace;
    how.as_nobody = true;
    std::vector<std::string> args = as_on_nfs;
    args.insert(args.end(), {"--", toolPath(), product_});
    result = runTool(how, args);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_EQ(result.output, std::string(kBanner) + "Appending HDF-EOS/ECS metadata to " + product_ + "\n*\n");
    EXPECT_TRUE(readFile(product_) == before);
    EXPECT_FALSE(exists(journal_));
}

// Every line a run may print.
bool onlyQuotedMessages(const std::string& output, const std::string& path) {
    static const std::regex line(
        "SWATHNOTE v\\.1\\.0, .*|ERROR: File .* |can not be opened or it is not an acceptable MODIS product|"
        "Appending HDF-EOS/ECS metadata to .*|\\*|Append (StructMetadata|CoreMetadata|ArchiveMetadata) \t:OK|"
        "ERROR: failed to write (HDFEOSVersion|StructMetadata|CoreMetadata|ArchiveMetadata)|"
        "WARNING: can not substitute value for \\[.*\\]|OK: Vgroup .* created|Populating Swath Data Vgroup: |"
        "\t\".*\" : (OK|ERROR - SDS absent|already exists or can not be added)|"
        "ERROR creating (Geolocation fields|Data fields|Swath Attributes)|"
        "ERROR: changes to .* could not be stored|WARNING: .* was restored after an interrupted run|"
        "ERROR: .* is damaged or cut short: its index names bytes up to offset [0-9]+, past its length of [0-9]+ "
        "bytes; it is left as it was: fetch it again|"
        "ERROR: .* is left as it was: its objects already end at offset [0-9]+, past 2147483647, the largest an "
        "HDF4 file can address|"
        "ERROR: .* is damaged: its vgroup \".*\" \\(reference [0-9]+\\) holds tag [0-9]+ reference [0-9]+, which its "
        "index does not name; it is left as it was: fetch it again|"
        "ERROR: .* is damaged: the HDF4 library could not store it; it is left as it was: fetch it again|"
        "ERROR: .* is damaged: its vgroup of reference [0-9]+ runs past its [0-9]+ bytes; it is left as it was: fetch "
        "it again|"
        "ERROR: .* is damaged: the HDF4 library would have rewritten [0-9]+ bytes at offset [0-9]+ in place; it is "
        "left as it was: fetch it again|"
        "ERROR: changes to .* could not be undone: it is changed, and .* is kept for the next run, which restores "
        "it first|"
        "ERROR: .* is left as it was: its vgroup \".*\" of class .* carries attributes, which the HDF4 library "
        "drops when it stores the product|"
        "ERROR: .* is left as it was: its field \".*\" has [0-9]+ dimensions, where its StructMetadata.0 would "
        "give [0-9]+|"
        "ERROR: .* is left as it was: its field \".*\" would give a dimension the name \".*\", longer than the "
        "[0-9]+ bytes HDF4 readers take|"
        "ERROR: .* is left as it was: its field \".*\" would give a dimension of size [0-9]+ the name \".*\", which "
        "(dataset \".*\"|the file) gives one of size [0-9]+|"
        "ERROR: .* is left as it was: its field \".*\" holds -?[0-9]+ along dimension \".*\", where its "
        "StructMetadata.0 would give -?[0-9]+( from its \"Number of Scans\" of -?[0-9]+|: its \"Number of Scans\" "
        "is (missing|not a whole number))?|"
        "ERROR: the HDF4 library did not finish reading .* within [0-9]+ s of CPU time: it is damaged|"
        "ERROR: the HDF4 library needed more than [0-9]+ MiB of memory to read .*: it is damaged");
    (void)path;
    size_t from = 0;
    while (from < output.size()) {
        const size_t end = output.find('\n', from);
        if (end == std::string::npos) return false;  // every message ends its line
        if (!std::regex_match(output.substr(from, end - from), line)) return false;
        from = end + 1;
    }
    return true;
}

TEST_F(SafetyTest, hostile_files_get_a_clear_error_and_are_not_touched) {
    const std::string good = readFile(writeProduct(fixture::productOf(fixture::kMod021km, 2), "good.hdf"));
    const int fd = open((dir() + "good.hdf").c_str(), O_RDONLY);
    const auto blocks = store::indexBlocks(fd);
    close(fd);
    ASSERT_TRUE(blocks.has_value());

    struct Input {
        std::string label;
        std::string bytes;
    };
    std::vector<Input> inputs = {
        {"empty", ""},
        {"text", "GROUP=SwathStructure\nEND\n"},
        {"HDF5", std::string("\x89HDF\r\n\x1a\n", 8) + std::string(2000, '\0')},
        {"netCDF-3", netcdf3File("")},
        {"netCDF-3 with a marker", netcdf3File("EV_1KM_RefSB")},
        {"HDF4 magic only", std::string("\x0e\x03\x13\x01", 4)},
    };
    for (size_t length : {1ul, 4ul, 5ul, 9ul, 10ul, 100ul, 1000ul}) inputs.push_back({"cut at " + std::to_string(length), good.substr(0, length)});
    for (int step = 1; step < 40; ++step) {
        const size_t length = good.size() * step / 40;
        inputs.push_back({"cut at " + std::to_string(length), good.substr(0, length)});
    }
    std::mt19937 random(20261215);
    for (int copy = 0; copy < 120; ++copy) {
        std::string bytes = good;
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int c = 0; c < changes; ++c) {
            size_t at = 0;
            if (copy % 4 == 0) {
                at = random() % 64;  // the header and the first block's start
            } else {
                const store::ByteRange& block = (*blocks)[random() % blocks->size()];
                at = block.offset + random() % block.length;
            }
            bytes[at] = static_cast<char>(random() & 0xFF);
        }
        inputs.push_back({"changed copy " + std::to_string(copy), bytes});
    }

    int crashes = 0;
    int hangs = 0;
    int touched = 0;
    std::map<int, int> endings;
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.label);
        const std::string path = dir() + "hostile.hdf";
        writeFile(path, input.bytes);
        ToolOptions limited = options();
        limited.binary = kTimeout;
        const ToolRun result = runTool(limited, {"60", toolPath(), path});
        ++endings[result.exit_code];
        hangs += result.exit_code == 124 ? 1 : 0;
        crashes += result.exit_code > 3 && result.exit_code != 124 ? 1 : 0;
        EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1 || result.exit_code == 2 || result.exit_code == 3)
            << "exit " << result.exit_code;
        EXPECT_TRUE(onlyQuotedMessages(result.output, path)) << result.output;
        EXPECT_EQ(result.errors, "");
        EXPECT_FALSE(exists(path + ".swathnote-journal"));
        if (result.exit_code == 0) {
            EXPECT_EQ(textAttribute(path, "StructMetadata.0"), expectedStruct(fixture::kMod021km, 2));
            EXPECT_EQ(vgroupsNamed(path, kL1b).size(), 1u);
        } else if (readFile(path) != input.bytes) {
            ++touched;
            ADD_FAILURE() << "exit " << result.exit_code << " but the file was changed\n" << result.output;
        }
    }
    const std::string directory = dir() + "a-directory";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    for (const std::string& path : {directory, dir() + "missing.hdf"}) {
        const ToolRun result = run(path);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.output, std::string(kBanner) + "ERROR: File " + path +
                                     " \ncan not be opened or it is not an acceptable MODIS product\n");
    }
    std::cout << fileSystemOf(dir()) << ": hostile inputs tried: " << inputs.size() + 2 << ", crashes: " << crashes << ", hangs: " << hangs
              << ", touched: " << touched << "; exit codes:";
    for (const auto& [code, count] : endings) std::cout << " " << code << " x" << count;
    std::cout << "\n";
}

TEST_F(SafetyTest, two_runs_at_once_both_complete_it_once) {
    const std::string once = convertedFrom(readFile(writeProduct(fixture::productOf(fixture::kMod021km, 2))));
    int rounds = 0;
    int as_once = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writeProduct(fixture::productOf(fixture::kMod021km, 2));
        std::vector<pid_t> runs;
        for (int i = 0; i < 2; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, STDOUT_FILENO);
                execl(toolPath().c_str(), toolPath().c_str(), product_.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            runs.push_back(pid);
        }
        for (pid_t pid : runs) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_TRUE(complete(product_));
        EXPECT_FALSE(exists(journal_));
        const bool same = readFile(product_) == once;
        EXPECT_TRUE(same) << "two runs at once made another file than one run";
        ++rounds;
        as_once += same ? 1 : 0;
    }
    std::cout << fileSystemOf(dir()) << ": two runs at once: " << rounds << " rounds, the product byte-identical to "
              << "one run's in " << as_once << "\n";
}

TEST_F(SafetyTest, every_spelling_of_the_path_stores_the_swath) {
    ASSERT_EQ(mkdir((dir() + "real").c_str(), 0755), 0);
    struct Case {
        const char* label;
        std::string given;
    };
    const std::string real = dir() + "real/product.hdf";
    ASSERT_EQ(symlink(real.c_str(), (dir() + "link.hdf").c_str()), 0);
    const Case cases[] = {
        {"relative with ./", "./real/product.hdf"},
        {"absolute", real},
        {"with a dot directory", dir() + "./real/product.hdf"},
        {"through a symbolic link", dir() + "link.hdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(fixture::write(real, fixture::productOf(fixture::kMod021km, 2)));
        ToolOptions here = options();
        here.cwd = dir();
        const ToolRun result = runTool(here, {c.given});
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_TRUE(complete(real));
        EXPECT_FALSE(exists(real + ".swathnote-journal"));
    }
}

}  // namespace
}  // namespace swathnote::testing
