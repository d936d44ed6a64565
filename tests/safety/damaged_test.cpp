// A damaged product is never reported converted unless the library opens
// it, and a refused run always leaves it as it was, whatever the library
// wrote: the products here are the fixture's with one byte of a dataset's
// vgroup changed, as a disk or a transfer damages files. The library reads
// each of them, but cannot store it: the worker refuses them before the
// store, and a worker built without that screen shows what stops the store
// then: the library, cleaning up the vgroup it cannot read whole, goes on to
// write over bytes a store never writes, and the write guard stops it there.
//
// Each of the worker's three layers is shown holding alone too, with test
// workers that have the others switched off (tests/workers): the screen, the
// write guard, and the library's opening of the stored product afresh (the
// verifying open), whose refusal the tool undoes from the run's journal.
// What a layer alone cannot do is a case of its own: without the guard, the
// library's rewrite in place of a vgroup it could not clean up lies outside
// what the journal holds, and no rollback undoes it.

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>

#include "messages/messages.hpp"
#include "store/journal.hpp"
#include "store/journal_format.hpp"
#include "store/objects.hpp"
#include "tests/safety/product_test.hpp"
#include "tests/support/damage.hpp"

namespace swathnote::testing {
namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }


class DamagedProductTest : public ProductTest {
  protected:
    // The tool run on the product with the worker at `worker`, which must
    // leave the product as it was and exit 1 with `last` as its last line.
    void expectLeftAsItWas(const std::string& before, const std::string& last) {
        const ToolRun result = run(product_);
        EXPECT_EQ(result.exit_code, 1) << result.output;
        ASSERT_GE(result.output.size(), last.size()) << result.output;
        EXPECT_EQ(result.output.substr(result.output.size() - last.size()), last) << result.output;
        EXPECT_TRUE(readFile(product_) == before) << "the product was changed";
        EXPECT_FALSE(exists(journal_));
    }
    void useUnscreenedWorker() { useWorker(SWATHNOTE_UNSCREENED_WORKER); }
    void useWorker(const char* worker) { copyFile(worker, toolDir() + "swathnote-worker"); }

    // The tool run under strace, with the verifying open failing to open
    // the product: strace counts each process's calls, and the worker opens
    // the product's path twice for the library's session, once for the
    // read-back, and twice for the library's session of its own, whose
    // second opening fails here. More strace arguments follow `more`.
    ToolRun withTheVerifyingOpenFailing(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"-f", "-qq", "-o", "/dev/null", "-P", product_,
                                         "-e", "trace=openat,write,pwrite64", "-e", "inject=openat:error=EIO:when=5"};
        args.insert(args.end(), more.begin(), more.end());
        return traced(args);
    }

    std::string lineOf(const char* format) const {
        std::string line = format;
        line.replace(line.find("%s"), 2, product_);
        return line;
    }
};

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The bytes by which `after` differs from `before` (a product of the same
// length written at `before_path`), by offset, and whether each lies outside
// what a journal of `before` holds: its index blocks and its tail, the only
// bytes a rollback restores.
struct Changed {
    std::string ranges;
    bool all_outside_the_journal = true;
};
Changed changedBytes(const std::string& before_path, const std::string& before, const std::string& after) {
    Changed changed;
    const int fd = open(before_path.c_str(), O_RDONLY);
    const auto journal = store::snapshotOf(fd);
    close(fd);
    if (!journal || before.size() != after.size()) {
        changed.all_outside_the_journal = false;
        return changed;
    }
    const store::Writable writable = store::writableOf(*journal);
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i]) continue;
        changed.all_outside_the_journal = changed.all_outside_the_journal && !writable.holds(i, 1);
        changed.ranges += "byte at " + std::to_string(i) + "; ";
    }
    return changed;
}

struct Damage {
    const char* label;
    int kind;
    uint16_t tag;  // a member of a dataset's vgroup
    uint16_t now;  // named instead by this tag
};

// The cases the sweeps over such products found: the number type named by
// tag 104 (which the library then stored as a product it could not open,
// reported converted), and the data group by 721 or 545 (which it rewrote in
// place, and a rollback of the index alone could not undo).
const Damage kDamages[] = {
    {"number type as 104", fixture::kMod02qkm, 106, 104},
    {"data group as 721", fixture::kMod01, 720, 721},
    {"data group as 545", fixture::kMod02hkm, 720, 545},
};

TEST_F(DamagedProductTest, a_vgroup_naming_what_the_index_lacks_is_refused_before_the_store) {
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.label);
        writeProduct(fixture::productOf(damage.kind, 2));
        const auto at = retag(product_, "Var0.0", damage.tag, damage.now);
        ASSERT_TRUE(at.has_value());
        const std::string before = readFile(product_);
        // The library still opens it, as the tool's recognition shows.
        const ToolRun result = run(product_);
        EXPECT_NE(result.output.find("Appending HDF-EOS/ECS metadata to " + product_), std::string::npos)
            << result.output;
        expectLeftAsItWas(before, "ERROR: " + product_ + " is damaged: its vgroup \"" + at->vgroup + "\" (reference " +
                                      std::to_string(at->vgroup_ref) + ") holds tag " + std::to_string(damage.now) +
                                      " reference " + std::to_string(at->member_ref) +
                                      ", which its index does not name; it is left as it was: fetch it again\n");
    }
}

TEST_F(DamagedProductTest, without_the_screen_the_store_is_stopped_or_undone_and_never_reported_converted) {
    useUnscreenedWorker();
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.label);
        writeProduct(fixture::productOf(damage.kind, 2));
        ASSERT_TRUE(retag(product_, "Var0.0", damage.tag, damage.now).has_value());
        const std::string before = readFile(product_);
        const ToolRun result = run(product_);
        EXPECT_EQ(result.exit_code, 1) << result.output;
        const std::regex stopped("ERROR: " + product_ +
                                 " is damaged: the HDF4 library would have rewritten [0-9]+ bytes at offset [0-9]+ in "
                                 "place; it is left as it was: fetch it again\n$");
        EXPECT_TRUE(std::regex_search(result.output, stopped)) << result.output;
        EXPECT_EQ(result.output.find("could not be stored"), std::string::npos) << result.output;
        EXPECT_TRUE(readFile(product_) == before) << "the product was changed";
        EXPECT_FALSE(exists(journal_));
    }
}

TEST_F(DamagedProductTest, a_vgroup_that_runs_past_its_bytes_is_refused_before_the_store) {
    // A dataset's vgroup whose name's length says more than the vgroup
    // holds: the library reads on past it and takes what follows in memory
    // for the name, so that what it reports of the product, before a store
    // and after, is whatever that memory held (a sweep found a product
    // reported converted whose dataset no reader found again).
    writeProduct(fixture::productOf(fixture::kMod01, 2));
    const auto at = memberTagOf(product_, "Var0.0", 720);
    ASSERT_TRUE(at.has_value());
    const int fd = open(product_.c_str(), O_RDONLY);
    auto file = store::ObjectFile::open(fd);
    close(fd);
    ASSERT_TRUE(file.has_value());
    const store::Descriptor* vgroup = file->find(store::kVgroupTag, at->vgroup_ref);
    ASSERT_NE(vgroup, nullptr);
    std::string bytes = readFile(product_);
    const uint16_t members = static_cast<uint16_t>(static_cast<unsigned char>(bytes[vgroup->offset]) << 8 |
                                                   static_cast<unsigned char>(bytes[vgroup->offset + 1]));
    bytes[vgroup->offset + 2 + 4 * members] = static_cast<char>(0x87);  // the name's length, high byte
    writeFile(product_, bytes);
    expectLeftAsItWas(bytes, "ERROR: " + product_ + " is damaged: its vgroup of reference " +
                                 std::to_string(at->vgroup_ref) + " runs past its " + std::to_string(vgroup->length) +
                                 " bytes; it is left as it was: fetch it again\n");
}

TEST_F(DamagedProductTest, a_sound_product_converts_as_before_with_the_unscreened_worker_too) {
    // The guard and the library's opening pass a sound product: what stops
    // the damaged ones above is their damage.
    useUnscreenedWorker();
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const ToolRun result = run(product_);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, expectedOutput(fixture::kMod021km, product_));
    EXPECT_TRUE(convertedCompletely(product_, fixture::kMod021km, 2));
}

TEST_F(DamagedProductTest, the_screen_alone_and_the_guard_alone_each_stop_every_damage_before_it_changes_the_product) {
    struct Layer {
        const char* label;
        const char* worker;
        bool screened;  // refused by the screen's line, else stopped by the guard's
    };
    const Layer layers[] = {
        {"the screen alone", SWATHNOTE_SCREEN_ALONE_WORKER, true},
        {"the guard alone", SWATHNOTE_GUARD_ALONE_WORKER, false},
    };
    for (const Layer& layer : layers) {
        useWorker(layer.worker);
        for (const Damage& damage : kDamages) {
            SCOPED_TRACE(std::string(layer.label) + ", " + damage.label);
            writeProduct(fixture::productOf(damage.kind, 2));
            const auto at = retag(product_, "Var0.0", damage.tag, damage.now);
            ASSERT_TRUE(at.has_value());
            const std::string before = readFile(product_);
            const ToolRun result = run(product_);
            EXPECT_EQ(result.exit_code, 1) << result.output;
            const std::regex line = layer.screened
                ? std::regex("ERROR: " + product_ + " is damaged: its vgroup \"" + at->vgroup + "\" \\(reference " +
                             std::to_string(at->vgroup_ref) + "\\) holds tag " + std::to_string(damage.now) +
                             " reference " + std::to_string(at->member_ref) +
                             ", which its index does not name; it is left as it was: fetch it again\n$")
                : std::regex("ERROR: " + product_ + " is damaged: the HDF4 library would have rewritten [0-9]+ bytes at "
                             "offset [0-9]+ in place; it is left as it was: fetch it again\n$");
            EXPECT_TRUE(std::regex_search(result.output, line)) << result.output;
            EXPECT_TRUE(readFile(product_) == before) << "the product was changed";
            EXPECT_FALSE(exists(journal_));
        }
    }
}

TEST_F(DamagedProductTest, with_the_screen_and_the_guard_off_the_verifying_open_refuses_what_the_library_stored) {
    // The number type named by tag 104: the library stores the product, and
    // the read-back of its bytes finds what the run recorded, but the
    // library cannot open it afresh. The run undoes the store from its
    // journal and says the product is damaged.
    useWorker(SWATHNOTE_VERIFYING_OPEN_ALONE_WORKER);
    const Damage& damage = kDamages[0];
    writeProduct(fixture::productOf(damage.kind, 2));
    ASSERT_TRUE(retag(product_, "Var0.0", damage.tag, damage.now).has_value());
    const std::string before = readFile(product_);
    const ToolRun result = run(product_);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find("Append StructMetadata \t:OK\n"), std::string::npos)
        << "not stored: " << result.output;
    EXPECT_TRUE(endsWith(result.output, lineOf(messages::kMsgLibraryCannotStore))) << result.output;
    EXPECT_FALSE(exists(journal_));
    // Everything the journal holds is as it was: the product keeps its
    // length, index and tail (what it does not hold is the next case's).
    const std::string after = readFile(product_);
    writeFile(dir() + "before.hdf", before);
    EXPECT_TRUE(changedBytes(dir() + "before.hdf", before, after).all_outside_the_journal);
}

TEST_F(DamagedProductTest, without_the_guard_no_rollback_undoes_what_the_library_rewrote_in_place) {
    // The limit of a store without the guard: the library, cleaning up a
    // vgroup naming what the index lacks, rewrites it in place, among the
    // product's own objects. The journal holds the index blocks and the tail,
    // which the rollback restores; the vgroup it does not, and the product
    // is left changed there, whichever check then refuses the store (the
    // verifying open, or the read-back of the stored bytes). The guard
    // alone stops that write before it is made (the case above), and the
    // screen refuses such a product before the store.
    useWorker(SWATHNOTE_VERIFYING_OPEN_ALONE_WORKER);
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.label);
        writeProduct(fixture::productOf(damage.kind, 2));
        ASSERT_TRUE(retag(product_, "Var0.0", damage.tag, damage.now).has_value());
        const std::string before = readFile(product_);
        writeFile(dir() + "before.hdf", before);
        const ToolRun result = run(product_);
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_TRUE(endsWith(result.output, lineOf(messages::kMsgLibraryCannotStore)) ||
                    endsWith(result.output, lineOf(messages::kMsgNotStored)))
            << result.output;
        EXPECT_FALSE(exists(journal_));
        const std::string after = readFile(product_);
        const Changed changed = changedBytes(dir() + "before.hdf", before, after);
        EXPECT_FALSE(changed.ranges.empty()) << "the library's write in place was undone";
        EXPECT_TRUE(changed.all_outside_the_journal) << changed.ranges;
    }
}

TEST_F(DamagedProductTest, a_store_the_library_cannot_open_afresh_is_undone_and_the_product_left_as_it_was) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    // A sound product, stored whole within what the journal holds, whose
    // opening afresh by the library fails: the tool's own worker refuses the
    // store, and the run rolls it back byte for byte.
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const std::string before = readFile(product_);
    const ToolRun refused = withTheVerifyingOpenFailing();
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_NE(refused.output.find("Append StructMetadata \t:OK\n"), std::string::npos)
        << "not stored: " << refused.output;
    EXPECT_TRUE(endsWith(refused.output, lineOf(messages::kMsgLibraryCannotStore))) << refused.output;
    EXPECT_TRUE(readFile(product_) == before) << "the product was changed";
    EXPECT_FALSE(exists(journal_));

    // The failing opening is the verifying open's: a worker without it
    // makes no fifth opening, and the same run converts the product.
    useWorker(SWATHNOTE_UNVERIFIED_WORKER);
    const ToolRun converted = withTheVerifyingOpenFailing();
    EXPECT_EQ(converted.exit_code, 0) << converted.output;
    EXPECT_TRUE(convertedCompletely(product_, fixture::kMod021km, 2));
}

TEST_F(DamagedProductTest, a_store_the_library_cannot_open_afresh_nor_be_undone_keeps_its_journal_and_says_so) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    // As above, and every write of the rollback fails (the library writes
    // the product with write, the rollback with pwrite): the product is left
    // stored, the journal beside it, and the next run restores it first.
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const std::string before = readFile(product_);
    const ToolRun failed = withTheVerifyingOpenFailing({"-e", "inject=pwrite64:error=EIO"});
    EXPECT_EQ(failed.output.find("could not store it"), std::string::npos) << failed.output;
    expectKeptForTheNextRun(failed, before);
}

}  // namespace
}  // namespace swathnote::testing
