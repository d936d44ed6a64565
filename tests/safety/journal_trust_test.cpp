// A journal beside a product is applied only to the file and the state it was
// made for, and only when nobody but the user running the tool or the
// product's owner can have written it. Anything else at the journal's path
// stops the run with one ERROR line, and the product and that path are left
// exactly as they were.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include "store/journal.hpp"
#include "tests/safety/product_test.hpp"
#include "tests/support/file_system.hpp"

namespace swathnote::testing {
namespace {

constexpr uid_t kNobody = 65534;

// What stands at a path, without following a link.
struct PathState {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
    nlink_t links = 0;
    std::string content;  // a regular file's bytes, or a link's target

    bool operator==(const PathState& other) const {
        return exists == other.exists && mode == other.mode && uid == other.uid && links == other.links &&
               content == other.content;
    }
};

PathState stateOf(const std::string& path) {
    PathState state;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return state;
    state = {true, info.st_mode, info.st_uid, info.st_nlink, {}};
    if (S_ISLNK(info.st_mode)) {
        char target[4096] = {};
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        state.content.assign(target, length > 0 ? static_cast<size_t>(length) : 0);
    } else if (S_ISREG(info.st_mode)) {
        state.content = readFile(path);
    }
    return state;
}

class JournalTrustTest : public ProductTest {
  protected:

    // What a run would record of the product as it is now.
    store::Journal snapshot(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY);
        auto journal = store::snapshotOf(fd);
        close(fd);
        EXPECT_TRUE(journal.has_value()) << path;
        return journal.value_or(store::Journal{});
    }

    void writeJournal(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
        writeFile(path, bytes);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    std::string refusal(const std::string& reason) const {
        return std::string(kBanner) + "ERROR: " + journal_ + " is not used: " + reason + "\n";
    }
};

TEST_F(JournalTrustTest, a_journal_that_may_not_be_trusted_or_does_not_match_stops_the_run) {
    struct Case {
        const char* label;
        const char* reason;
        // Puts something at the journal's path for the product as it is.
        std::function<void(const store::Journal&)> place;
        bool needs_root = false;
        // What the file system must keep for the case to mean anything:
        // where it keeps no birth times or generations, the journal records
        // none and compares none.
        enum Needs { kNothing, kBirthTime, kGeneration } needs = kNothing;
    };
    const auto valid = [](const store::Journal& journal) { return store::encodeJournal(journal); };
    const auto altered = [](store::Journal journal, const std::function<void(store::Journal&)>& change) {
        change(journal);
        return store::encodeJournal(journal);
    };
    const std::string elsewhere = dir() + "elsewhere.journal";
    const Case cases[] = {
        {"owned by another user", "it belongs to another user",
         [&](const store::Journal& j) {
             writeJournal(journal_, valid(j));
             ASSERT_EQ(chown(journal_.c_str(), kNobody, kNobody), 0);
         },
         true},
        {"writable by its group", "others may write to it",
         [&](const store::Journal& j) { writeJournal(journal_, valid(j), 0620); }},
        {"writable by others", "others may write to it",
         [&](const store::Journal& j) { writeJournal(journal_, valid(j), 0606); }},
        {"a symbolic link to a valid journal", "it is a symbolic link",
         [&](const store::Journal& j) {
             writeJournal(elsewhere, valid(j));
             ASSERT_EQ(symlink(elsewhere.c_str(), journal_.c_str()), 0);
         }},
        {"a symbolic link to another file", "it is a symbolic link",
         [&](const store::Journal&) { ASSERT_EQ(symlink(product_.c_str(), journal_.c_str()), 0); }},
        {"a symbolic link to nothing", "it is a symbolic link",
         [&](const store::Journal&) { ASSERT_EQ(symlink((dir() + "missing").c_str(), journal_.c_str()), 0); }},
        {"a hard link", "it has more than one link",
         [&](const store::Journal& j) {
             writeJournal(journal_, valid(j));
             ASSERT_EQ(link(journal_.c_str(), elsewhere.c_str()), 0);
         }},
        {"a directory", "it is not a regular file",
         [&](const store::Journal&) { ASSERT_EQ(mkdir(journal_.c_str(), 0700), 0); }},
        {"a FIFO", "it is not a regular file",
         [&](const store::Journal&) { ASSERT_EQ(mkfifo(journal_.c_str(), 0600), 0); }},
        {"unreadable and another user's", "it belongs to another user",
         [&](const store::Journal& j) {
             writeJournal(journal_, valid(j), 0000);
             ASSERT_EQ(chown(journal_.c_str(), kNobody, kNobody), 0);
         },
         true},
        {"another version's journal", "it was written by another version of swathnote",
         [&](const store::Journal& j) {
             writeJournal(journal_, "SWATHNOTE JOURNAL 1\n" + valid(j).substr(20));
         }},
        {"a range past the recorded length", "its saved ranges are not the product's object index",
         [&](const store::Journal& j) {
             writeJournal(journal_, altered(j, [](store::Journal& x) { x.length = x.saved.back().range.offset; }));
         }},
        {"a range past the product's end", "its saved ranges are not the product's object index",
         [&](const store::Journal& j) {
             writeJournal(journal_, altered(j, [](store::Journal& x) {
                 x.length += 100000;
                 x.saved.back().range.offset = x.length - 10;
             }));
         }},
        {"ranges beside the index blocks", "its saved ranges are not the product's object index",
         [&](const store::Journal& j) {
             writeJournal(journal_, altered(j, [](store::Journal& x) { x.saved[1].range.offset += 1; }));
         }},
        {"a block of the index left out", "its saved ranges are not the product's object index",
         [&](const store::Journal& j) {
             writeJournal(journal_, altered(j, [](store::Journal& x) { x.saved.pop_back(); }));
         }},
        {"another inode", "it was made for another file",
         [&](const store::Journal& j) {
             writeJournal(journal_, altered(j, [](store::Journal& x) { x.file.inode += 1; }));
         }},
        {"another birth time", "it was made for another file",
         [&](const store::Journal& j) {
             writeJournal(journal_, altered(j, [](store::Journal& x) { x.file.birth_ns += 1; }));
         },
         false, Case::kBirthTime},
        {"another generation", "it was made for another file",
         [&](const store::Journal& j) {
             writeJournal(journal_, altered(j, [](store::Journal& x) { x.file.generation += 1; }));
         },
         false, Case::kGeneration},
        {"another length", "the product has changed since it was made",
         [&](const store::Journal& j) {
             writeJournal(journal_, altered(j, [](store::Journal& x) {
                 x.length += 1;
                 x.tail.range.length += 1;
                 x.tail.bytes += '\0';
             }));
         }},
        {"another fingerprint", "the product has changed since it was made",
         [&](const store::Journal& j) {
             writeJournal(journal_, altered(j, [](store::Journal& x) { x.fingerprint ^= 1; }));
         }},
        {"another product's index under this file's identity", "the product has changed since it was made",
         [&](const store::Journal& j) {
             const std::string other = writeProduct(fixture::productOf(fixture::kMod03, 3), "other.hdf");
             store::Journal foreign = snapshot(other);
             foreign.file = j.file;
             writeJournal(journal_, store::encodeJournal(foreign));
         }},
    };
    const std::string file_system = fileSystemOf(dir());
    int refused = 0;
    std::string not_applying;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_root && geteuid() != 0) continue;
        for (const std::string& path : {journal_, elsewhere}) {
            if (unlink(path.c_str()) != 0) rmdir(path.c_str());
        }
        writeProduct(fixture::productOf(fixture::kMod021km, 2));
        const std::string before = readFile(product_);
        const store::Journal made = snapshot(product_);
        if ((c.needs == Case::kBirthTime && made.file.birth_ns == 0) ||
            (c.needs == Case::kGeneration && made.file.generation == store::kUnknownGeneration)) {
            // The identity rests on what the file system keeps.
            not_applying += std::string(not_applying.empty() ? "" : ", ") + c.label;
            continue;
        }
        c.place(made);
        if (::testing::Test::HasFatalFailure()) return;
        const PathState placed = stateOf(journal_);

        const ToolRun result = run(product_);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.output, refusal(c.reason));
        EXPECT_TRUE(readFile(product_) == before) << "the product was changed";
        EXPECT_TRUE(stateOf(journal_) == placed) << "the journal's path was changed";
        refused += result.exit_code == 1 && readFile(product_) == before && stateOf(journal_) == placed ? 1 : 0;
    }
    std::cout << file_system << ": journal trust table: " << refused << " journals refused, the product untouched"
              << (not_applying.empty() ? std::string() : "; not kept here, so not compared: " + not_applying) << "\n";
}

TEST_F(JournalTrustTest, a_journal_of_the_products_owner_is_trusted_by_another_user) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the product to another user";
    // The product and its journal belong to nobody, who is not running the
    // tool: the owner could have written the product anyway.
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const std::string before = readFile(product_);
    store::Journal journal = snapshot(product_);
    writeJournal(journal_, store::encodeJournal(journal));
    ASSERT_EQ(chown(journal_.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(product_.c_str(), kNobody, kNobody), 0);
    // A store cut short: the index changed, objects appended.
    std::string damaged = before;
    damaged[journal.saved[0].range.offset + 10] ^= 0x55;
    writeFile(product_, damaged + std::string(3000, 'x'));

    const ToolRun result = run(product_);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("WARNING: " + product_ + " was restored after an interrupted run\n"),
              std::string::npos)
        << result.output;
    EXPECT_TRUE(convertedCompletely(product_, fixture::kMod021km, 2));
    EXPECT_FALSE(stateOf(journal_).exists);
}

// A run on a granule stopped while it stores, its parent too: the journal
// stays beside the product, and the product holds part of the store.
class ReplacedGranuleTest : public JournalTrustTest {
  protected:
    void SetUp() override {
        JournalTrustTest::SetUp();
        if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    }

    static fixture::Product granule(int kind, const std::string& local_id) {
        fixture::Product product = fixture::productOf(kind, 2);
        for (fixture::Dataset& dataset : product.datasets) dataset.written = true;
        for (fixture::Attribute& attribute : product.globals) {
            if (attribute.name == "Local Granule ID") attribute = fixture::text(attribute.name, local_id);
        }
        return product;
    }

    // Kills the child at the product's next-to-last write, when most of the
    // index has been rewritten, and the parent as it begins to roll back.
    void interruptedRun() {
        const std::string bytes = readFile(product_);
        const std::string probe = dir() + "probe.hdf";
        writeFile(probe, bytes);
        const int writes = static_cast<int>(writesOf(probe).size());
        ASSERT_GT(writes, 2);
        traced({"-f", "-qq", "-o", "/dev/null", "-P", product_, "-e", "trace=write,pwrite64", "-e",
                "inject=write:signal=SIGKILL:when=" + std::to_string(writes - 1), "-e",
                "inject=pwrite64:signal=SIGKILL:when=1"});
        ASSERT_TRUE(stateOf(journal_).exists) << "the run was not interrupted while it stored";
        ASSERT_FALSE(readFile(product_) == bytes) << "the run was stopped before it stored anything";
    }
};

TEST_F(ReplacedGranuleTest, a_granule_copied_over_the_interrupted_one_is_never_rolled_back_to_it) {
    struct Replacement {
        const char* label;
        bool new_file;  // rm p; cp new p, rather than cp new p over it
    };
    struct Granule {
        const char* label;
        std::function<std::string(const std::string& old_bytes)> make;
        bool same_layout;
    };
    const Granule granules[] = {
        {"another granule of the same layout",
         [&](const std::string&) {
             // Written under a name as long as the product's: the library
             // records the path it wrote the file under.
             return readFile(writeProduct(
                 granule(fixture::kMod021km, "MOD021KM.A2026350.1450.061.2026350160001.hdf"), "granule.hdf"));
         },
         true},
        {"another product",
         [&](const std::string&) {
             return readFile(
                 writeProduct(granule(fixture::kMod03, "MOD03.A2026350.1450.061.2026350160001.hdf"), "granule.hdf"));
         },
         false},
    };
    const Replacement replacements[] = {{"overwritten in place", false}, {"removed and written again", true}};
    for (const Granule& g : granules) {
        for (const Replacement& r : replacements) {
            SCOPED_TRACE(std::string(g.label) + ", " + r.label);
            unlink(journal_.c_str());
            const std::string old_path = writeProduct(granule(fixture::kMod021km, "MOD021KM.A2026350.1445.061.2026350155959.hdf"));
            const std::string old_bytes = readFile(old_path);
            interruptedRun();
            if (::testing::Test::HasFatalFailure()) return;
            const PathState journal = stateOf(journal_);

            const std::string new_bytes = g.make(old_bytes);
            if (g.same_layout) {
                ASSERT_EQ(new_bytes.size(), old_bytes.size()) << "the granules should coincide in layout";
            }
            const store::FileIdentity old_file = snapshot(product_).file;
            if (r.new_file) {
                ASSERT_EQ(unlink(product_.c_str()), 0);
            }
            writeFile(product_, new_bytes);
            const auto data = datasetContents(product_);
            // Which of what the journal records tells the new file from the
            // old: ext4 hands the inode number on at once, XFS, btrfs and
            // tmpfs did not in our trials; birth time and generation differ
            // where the file system keeps them.
            const store::FileIdentity new_file = snapshot(product_).file;
            if (r.new_file) {
                const auto differs = [](uint64_t a, uint64_t b, uint64_t unknown) {
                    return a == unknown || b == unknown ? "not kept" : a != b ? "differs" : "same";
                };
                std::cout << fileSystemOf(dir()) << ": replaced granule (" << g.label << ", " << r.label
                          << "): inode number " << (old_file.inode == new_file.inode ? "reused" : "new")
                          << ", birth time " << differs(old_file.birth_ns, new_file.birth_ns, 0)
                          << ", generation "
                          << differs(old_file.generation, new_file.generation, store::kUnknownGeneration) << "\n";
            } else {
                EXPECT_EQ(old_file.inode, new_file.inode) << "overwritten in place is the same file";
            }

            const ToolRun refused = run(product_);
            EXPECT_EQ(refused.exit_code, 1);
            EXPECT_EQ(refused.output, refusal(r.new_file ? "it was made for another file"
                                                         : "the product has changed since it was made"));
            EXPECT_TRUE(readFile(product_) == new_bytes) << "the new granule was changed";
            EXPECT_TRUE(stateOf(journal_) == journal);

            // The operator removes the stale journal; the granule converts
            // as any other.
            ASSERT_EQ(unlink(journal_.c_str()), 0);
            const int kind = g.same_layout ? fixture::kMod021km : fixture::kMod03;
            const ToolRun converted = run(product_);
            EXPECT_EQ(converted.exit_code, 0) << converted.output;
            EXPECT_EQ(converted.output, expectedOutput(kind, product_));
            EXPECT_TRUE(convertedCompletely(product_, kind, 2));
            EXPECT_TRUE(datasetContents(product_) == data) << "a dataset's data changed";
        }
    }
}

TEST_F(ReplacedGranuleTest, a_granule_that_differs_only_in_its_data_is_converted_with_its_data) {
    // Same attributes, same layout: nothing the journal checks tells the two
    // apart, and nothing of the new granule lies where the journal would
    // write, so the run goes on and converts it.
    const fixture::Product product = granule(fixture::kMod021km, "MOD021KM.A2026350.1445.061.2026350155959.hdf");
    writeProduct(product);
    const std::string old_bytes = readFile(product_);
    const store::Journal journal = snapshot(product_);
    interruptedRun();
    if (::testing::Test::HasFatalFailure()) return;

    // The new granule: the old one with other values in its datasets' data
    // (the objects of tag 702 that the index names).
    std::string new_bytes = old_bytes;
    size_t changed = 0;
    for (const store::SavedRange& block : journal.saved) {
        for (size_t at = 6; at + 12 <= block.bytes.size(); at += 12) {
            const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(block.bytes[at + i])); };
            const uint32_t tag = byte(0) << 8 | byte(1);
            const uint32_t offset = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
            const uint32_t length = byte(8) << 24 | byte(9) << 16 | byte(10) << 8 | byte(11);
            if (tag != DFTAG_SD || uint64_t{offset} + length > new_bytes.size()) continue;
            for (uint32_t i = 0; i < length; i += 97, ++changed) new_bytes[offset + i] ^= 0x5a;
        }
    }
    ASSERT_GT(changed, 1000u);
    writeFile(product_, new_bytes);
    const auto data = datasetContents(product_);
    ASSERT_FALSE(data == datasetContents(dir() + "probe.hdf")) << "the data should differ";

    const ToolRun result = run(product_);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, expectedOutput(fixture::kMod021km, product_));
    EXPECT_TRUE(convertedCompletely(product_, fixture::kMod021km, 2));
    EXPECT_TRUE(datasetContents(product_) == data) << "a dataset's data changed";
    EXPECT_FALSE(stateOf(journal_).exists);
}

}  // namespace
}  // namespace swathnote::testing
