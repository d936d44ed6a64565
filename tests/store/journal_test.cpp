/*
 * Follows an HDF4 product through the life of its journal: the chain of index blocks is walked, a
 * snapshot saves those blocks and the tail, the snapshot is encoded into a journal file, and
 * recovery uses that file to put the product back after a store. The chain and the encoding are
 * tested on bytes made by hand, while snapshots and recovery run on products the library writes
 * into a temporary directory. A journal has to be made before the damage it is to undo. The last
 * tests cover the choice between a synced and an unsynced journal.
 */
#include "store/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "store/durability.hpp"
#include "store/index.hpp"
#include "tests/fixture/product_builder.hpp"
#include "tests/support/tool_run.hpp"

namespace swathnote::store {
namespace {

using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// HDF4 index numbers are stored high byte first, so a link to 40 is 00 00 00 28.
std::string bigEndian16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string bigEndian32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>(v & 0xFF)};
}
// A block header and `count` zeroed descriptors.
std::string block(int16_t count, uint32_t next) {
    // A count of -1 is written as FF FF with no descriptors after it. A descriptor takes 12 bytes
    // and the header 6, so a block of 2 is 30 bytes long.
    return bigEndian16(static_cast<uint16_t>(count)) + bigEndian32(next) + std::string(12u * (count < 0 ? 0 : count), '\0');
}
const std::string kMagic("\x0e\x03\x13\x01", 4);

// Runs the chain walk over a string instead of an open file. The callback answers false for a read
// that reaches past the end, which is how a truncated block shows itself to indexBlocks.
std::optional<std::vector<ByteRange>> blocksOf(const std::string& bytes) {
    return indexBlocks(
        [&](uint64_t offset, void* into, uint32_t length) {
            if (offset + length > bytes.size()) return false;
            std::memcpy(into, bytes.data() + offset, length);
            return true;
        },
        bytes.size());
}

TEST(index_test, follows_the_chain_of_blocks) {
    // Block 1 at 4 (2 descriptors) -> block 2 at 40 (1 descriptor).
    std::string file = kMagic + block(2, 40);
    // The magic and the first block take 4 + 30 = 34 bytes, so six filler bytes put the second
    // block at 40.
    file += std::string(40 - file.size(), 'x') + block(1, 0) + "tail";
    const auto blocks = blocksOf(file);
    ASSERT_TRUE(blocks.has_value());
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ((*blocks)[0].offset, 4u);
    EXPECT_EQ((*blocks)[0].length, 6u + 24u);
    EXPECT_EQ((*blocks)[1].offset, 40u);
    EXPECT_EQ((*blocks)[1].length, 18u);
}

TEST(index_test, unsound_chains_are_refused) {
    struct Case {
        const char* label;
        std::string file;
    };
    // The block beyond the end needs 30 bytes and has 20. In the loop through another, the empty
    // block at 4 ends at 10, where the next one links back to 4. The negative count has spare
    // bytes after it, so running out of file is not what refuses it. Two descriptors at 4 reach to
    // 34, so a link to 10 lands inside that block. In the last case the block at 20 takes 30 bytes
    // and the file ends at 50, so it fits the file and overlap alone rules it out.
    const Case cases[] = {
        {"empty", ""},
        {"magic only", kMagic},
        {"other magic", std::string("\x89HDF\r\n\x1a\n", 8) + block(1, 0)},
        {"block beyond the end", kMagic + block(2, 0).substr(0, 20)},
        {"next beyond the end", kMagic + block(0, 4000)},
        {"loop to itself", kMagic + block(0, 4)},
        {"loop through another", kMagic + block(0, 10) + block(0, 4)},
        {"negative count", kMagic + block(-1, 0) + std::string(20, '\0')},
        // The block at 3 has a count of 256 from the bytes "01 00" there.
        {"overlaps the magic", kMagic + block(0, 3) + std::string(3072, '\0')},
        {"starts inside the block before", kMagic + block(2, 10)},
        // 4 -> 40 -> 20, and the block at 20 runs over the one at 40.
        {"runs over a block before", kMagic + block(0, 40) + std::string(10, 'x') + bigEndian16(2) +
                                         bigEndian32(0) + std::string(14, '\0') + block(0, 20) +
                                         std::string(4, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(blocksOf(c.file).has_value());
    }
}

TEST(index_test, a_product_written_by_the_library_has_a_sound_chain) {
    const TempDir dir("index");
    const std::string path = dir.path() + "product.hdf";
    ASSERT_TRUE(fixture::write(path, fixture::productOf(fixture::kMod021km, 2)));
    const int fd = open(path.c_str(), O_RDONLY);
    const auto blocks = indexBlocks(fd);
    close(fd);
    ASSERT_TRUE(blocks.has_value());
    EXPECT_GT(blocks->size(), 1u);  // its index spans several blocks
    EXPECT_EQ(blocks->front().offset, 4u);
}

// The lengths agree with the bytes, and the tail of one byte at 999 ends at the length of 1000.
// The saved ranges are no chain of index blocks, so the round trip also shows that decodeJournal
// does not ask for one. Strings with a zero byte are given their size, or the literal would end
// there.
Journal sample() {
    Journal journal;
    journal.file = {42, 1797430387317219936ull, 3};
    journal.length = 1000;
    journal.fingerprint = 0x0123456789abcdefull;
    journal.saved = {{{4, 5}, "abcde"}, {{900, 3}, std::string("\0\1\2", 3)}};
    journal.tail = {{999, 1}, std::string(1, '\0')};
    return journal;
}

TEST(journal_test, round_trip) {
    const auto decoded = decodeJournal(encodeJournal(sample()));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->file.inode, 42u);
    EXPECT_EQ(decoded->file.birth_ns, 1797430387317219936ull);
    EXPECT_EQ(decoded->file.generation, 3u);
    EXPECT_EQ(decoded->length, 1000u);
    EXPECT_EQ(decoded->fingerprint, 0x0123456789abcdefull);
    ASSERT_EQ(decoded->saved.size(), 2u);
    EXPECT_EQ(decoded->saved[1].range.offset, 900u);
    EXPECT_EQ(decoded->saved[1].bytes, std::string("\0\1\2", 3));
    EXPECT_EQ(decoded->tail.range.offset, 999u);
    EXPECT_EQ(decoded->tail.bytes, std::string(1, '\0'));
}

TEST(journal_test, torn_or_altered_journals_are_refused) {
    const std::string bytes = encodeJournal(sample());
    // No shorter prefix may decode, not even the one that lacks just the last byte, and none may
    // pass for a journal of another version, which would be a different answer from a torn one.
    for (size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_FALSE(decodeJournal(bytes.substr(0, length)).has_value()) << "cut at " << length;
        EXPECT_FALSE(isOtherVersion(bytes.substr(0, length))) << "a journal cut at " << length;
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string altered = bytes;
        altered[at] = static_cast<char>(altered[at] ^ 0x20);
        EXPECT_FALSE(decodeJournal(altered).has_value()) << "byte " << at;
    }
    EXPECT_TRUE(isOtherVersion("SWATHNOTE JOURNAL 1\n" + bytes.substr(20)));
    EXPECT_TRUE(isOtherVersion("SWATHNOTE JOURNAL 3\n"));
    EXPECT_FALSE(isOtherVersion(std::string(40, '\0') + bytes.substr(40))) << "a journal whose first page was lost";
    EXPECT_FALSE(isOtherVersion("GROUP=SwathStructure\n"));
}

// A product written by the library, its index as a journal saves it.
class SnapshotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_.path();
        product_ = dir_ + "product.hdf";
        ASSERT_TRUE(fixture::write(product_, fixture::productOf(fixture::kMod021km, 2)));
        fd_ = open(product_.c_str(), O_RDONLY);
        ASSERT_GE(fd_, 0);
        const auto journal = snapshotOf(fd_);
        ASSERT_TRUE(journal.has_value());
        journal_ = *journal;
    }
    void TearDown() override {
        // A test that closes fd_ itself sets it to -1, so the same number is not closed twice,
        // when it might by then belong to another file.
        if (fd_ >= 0) close(fd_);
    }
    TempDir temp_{"snapshot"};
    std::string dir_, product_;
    int fd_ = -1;
    Journal journal_;
};

TEST_F(SnapshotTest, the_saved_ranges_are_the_chain_of_index_blocks_and_the_tail) {
    ASSERT_GT(journal_.saved.size(), 1u);
    EXPECT_TRUE(isIndexChain(journal_.saved, journal_.length));
    EXPECT_TRUE(savesIndexAndTail(journal_));
    // The library ends a file with one pad byte after its last object.
    EXPECT_EQ(journal_.tail.range.offset, objectsEnd(journal_.saved));
    EXPECT_EQ(journal_.tail.range.length, 1u);

    struct Case {
        const char* label;
        std::function<void(Journal&)> change;
    };
    // A block's link is at bytes 2 to 5, after the two-byte count. This changes the saved copy and
    // not the file.
    const auto next_of = [](SavedRange& block, uint32_t next) { block.bytes.replace(2, 4, bigEndian32(next)); };
    const Case cases[] = {
        {"no blocks", [](Journal& j) { j.saved.clear(); }},
        {"a block missing from the chain", [](Journal& j) { j.saved.erase(j.saved.begin() + 1); }},
        {"the last block missing", [](Journal& j) { j.saved.pop_back(); }},
        {"the first block not at 4", [](Journal& j) { j.saved[0].range.offset = 5; }},
        {"a range longer than its bytes", [](Journal& j) { j.saved[0].range.length += 12; }},
        {"bytes that are not the block's count of descriptors",
         [](Journal& j) { j.saved[1].bytes += std::string(12, '\0'); j.saved[1].range.length += 12; }},
        {"a block past the recorded length", [&](Journal& j) { j.length = j.saved.back().range.offset + 1; }},
        {"the last block linking on", [&](Journal& j) { next_of(j.saved.back(), 4); }},
        {"a block that overlaps another",
         [&](Journal& j) {
             // Six bytes in is just past the first block's header, within its descriptors. The
             // link is changed to match, so the chain still joins up and the overlap is what gets
             // it refused.
             j.saved[1].range.offset = j.saved[0].range.offset + 6;
             next_of(j.saved[0], static_cast<uint32_t>(j.saved[1].range.offset));
         }},
    };
    // Each change is made to a fresh copy, so the cases do not add up. A broken chain must fail
    // both checks, since savesIndexAndTail is about the index as well as the tail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Journal changed = journal_;
        c.change(changed);
        EXPECT_FALSE(isIndexChain(changed.saved, changed.length));
        EXPECT_FALSE(savesIndexAndTail(changed));
    }
    // These leave the index blocks alone, so isIndexChain still holds and the refusal comes from
    // the tail.
    const Case tails[] = {
        {"a tail that does not end at the length", [](Journal& j) { j.length += 1; }},
        {"a tail that begins inside the last object",
         [](Journal& j) {
             j.tail.range.offset -= 1;
             j.tail.range.length += 1;
             j.tail.bytes.insert(0, 1, 'x');
         }},
        {"a tail that begins after the end of the objects",
         [](Journal& j) {
             // The one-byte tail becomes an empty one that sits at the length: it still ends there
             // and matches its bytes, but the pad byte is no longer covered.
             j.tail.range.offset += 1;
             j.tail.range.length -= 1;
             j.tail.bytes.erase(0, 1);
         }},
        {"a tail longer than its bytes", [](Journal& j) { j.tail.bytes.clear(); }},
    };
    for (const Case& c : tails) {
        SCOPED_TRACE(c.label);
        Journal changed = journal_;
        c.change(changed);
        EXPECT_TRUE(isIndexChain(changed.saved, changed.length));
        EXPECT_FALSE(savesIndexAndTail(changed));
    }
}

TEST_F(SnapshotTest, a_store_appends_over_the_byte_after_the_last_object) {
    // What the tail is saved for: the library begins its new objects where
    // its last one ends, so the pad byte after it is the first it rewrites.
    close(fd_);
    fd_ = -1;
    std::string bytes = readFile(product_);
    const uint64_t pad = journal_.tail.range.offset;
    // If the marker is gone after the store, the library wrote over this byte; a longer file alone
    // would not show that.
    bytes[pad] = '\xAA';
    writeFile(product_, bytes);
    {
        hdf::SdFile sd{SDstart(product_.c_str(), DFACC_RDWR)};
        ASSERT_TRUE(sd.valid());
        ASSERT_NE(SDsetattr(sd.id(), "added", DFNT_CHAR8, 5, "added"), hdf::kFail);
        ASSERT_TRUE(sd.end());
    }
    const std::string stored = readFile(product_);
    ASSERT_GT(stored.size(), bytes.size());
    EXPECT_NE(stored[pad], '\xAA');
}

TEST_F(SnapshotTest, stable_regions_hold_no_index_bytes_but_block_headers_and_no_dataset_data) {
    // With its datasets written: their data is most of the file.
    const std::string written = dir_ + "written.hdf";
    fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
    for (fixture::Dataset& dataset : product.datasets) dataset.written = true;
    ASSERT_TRUE(fixture::write(written, product));
    const int fd = open(written.c_str(), O_RDONLY);
    const auto journal = snapshotOf(fd);
    close(fd);
    ASSERT_TRUE(journal.has_value());

    const auto regions = stableRegions(journal->saved, journal->length);
    uint64_t total = 0;
    for (const ByteRange& region : regions) {
        EXPECT_LE(region.offset + region.length, journal->length);
        total += region.length;
        for (size_t b = 0; b < journal->saved.size(); ++b) {
            const ByteRange& block = journal->saved[b].range;
            const bool inside = region.offset < block.offset + block.length && block.offset < region.offset + region.length;
            if (!inside) continue;
            // Only the count, and the link of a block that is not the last.
            EXPECT_EQ(region.offset, block.offset);
            // A store that adds an index block changes the link of the last one, so that link
            // cannot be part of the stable bytes; its two-byte count can. Earlier blocks have
            // count and link, 2 + 4 = 6.
            EXPECT_EQ(region.length, b + 1 == journal->saved.size() ? 2u : 6u);
        }
    }
    EXPECT_GT(total, 1000u) << "the attributes and other small objects are in it";
    EXPECT_LT(total * 20, journal->length) << "the dataset data is not";
}

TEST_F(SnapshotTest, the_fingerprint_follows_every_stable_byte_and_no_other) {
    const auto regions = stableRegions(journal_.saved, journal_.length);
    std::string bytes = readFile(product_);
    // A byte of an attribute, somewhere in the middle of the stable bytes.
    const ByteRange& object = regions[regions.size() / 2];
    // The first byte of the file, the last byte of a region in the middle and the first byte of
    // the last region, so the edges of regions are tried as well as the start of the file.
    for (const uint64_t at : {uint64_t{0}, object.offset + object.length - 1, regions.back().offset}) {
        SCOPED_TRACE("byte " + std::to_string(at));
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 1);
        writeFile(product_, changed);
        const int fd = open(product_.c_str(), O_RDONLY);
        EXPECT_NE(fingerprintOf(fd, regions), journal_.fingerprint);
        close(fd);
    }
    // The index descriptors and anything past the length are free to change.
    std::string changed = bytes;
    changed[journal_.saved[0].range.offset + 6] ^= 1;
    writeFile(product_, changed + "appended");
    const int fd = open(product_.c_str(), O_RDONLY);
    EXPECT_EQ(fingerprintOf(fd, regions), journal_.fingerprint);
    close(fd);
}

TEST_F(SnapshotTest, identity_tells_a_new_file_at_the_same_path) {
    const auto before = identityOf(fd_);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->inode, journal_.file.inode);
    // Rewritten in place: the same file.
    writeFile(product_, readFile(product_));
    int fd = open(product_.c_str(), O_RDONLY);
    EXPECT_EQ(identityOf(fd)->inode, before->inode);
    EXPECT_EQ(identityOf(fd)->birth_ns, before->birth_ns);
    EXPECT_EQ(identityOf(fd)->generation, before->generation);
    close(fd);
    // Removed and written again, as `rm p; cp new p` does: another file,
    // whatever inode number it was handed.
    const std::string bytes = readFile(product_);
    // An inode can be handed out again once its last name and last open descriptor are gone.
    // Closing fd_ before the unlink allows that to happen here, which is the case that birth time
    // and generation are there to tell apart.
    close(fd_);
    fd_ = -1;
    ASSERT_EQ(unlink(product_.c_str()), 0);
    writeFile(product_, bytes);
    fd = open(product_.c_str(), O_RDONLY);
    const auto after = identityOf(fd);
    close(fd);
    ASSERT_TRUE(after.has_value());
    // One of the two is enough to tell a reused inode number. With neither, the old and the new
    // file may look the same, so the test is skipped instead of failing by chance.
    const bool known = before->birth_ns != 0 || before->generation != kUnknownGeneration;
    if (!known) GTEST_SKIP() << "this file system keeps neither birth times nor generations";
    EXPECT_TRUE(after->inode != before->inode || after->birth_ns != before->birth_ns ||
                after->generation != before->generation);
}

// Runs recovery on a product with a known starting state: SetUp keeps the product's bytes in
// original_, and a test of a restore calls journalNow, then damage, then recoverNow, in that
// order, and compares. The helpers leave no descriptor open between the steps.
class RecoverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_.path();
        product_ = dir_ + "product.hdf";
        ASSERT_TRUE(fixture::write(product_, fixture::productOf(fixture::kMod02qkm, 2)));
        original_ = readFile(product_);
        journal_ = *journalPathFor(product_);
    }
    // Creates the journal of the product as it is now.
    void journalNow() {
        const int fd = open(product_.c_str(), O_RDONLY);
        // createJournal refuses to replace a journal, so this works once until recovery has
        // removed the last one.
        ASSERT_TRUE(createJournal(journal_, fd, Durability::Synced));
        close(fd);
    }
    // Changes the first index block's descriptors and appends: what a store
    // does.
    void damage() {
        std::string bytes = readFile(product_);
        // The block starts at 4 and its 6-byte header ends at 10, so count and link stay whole and
        // the damage falls on what follows. The 5000 bytes added are for recovery to cut off.
        for (size_t i = 10; i < 200; ++i) bytes[i] = '\xff';
        writeFile(product_, bytes + std::string(5000, 'n'));
    }
    Recovery recoverNow() {
        const int fd = open(product_.c_str(), O_RDONLY);
        const Recovery recovery = recover(journal_, fd, product_);
        close(fd);
        return recovery;
    }
    bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    TempDir temp_{"recover"};
    std::string dir_, product_, original_, journal_;
};

TEST_F(RecoverTest, journal_lives_beside_the_real_product) {
    EXPECT_EQ(journal_, product_ + ".swathnote-journal");
    // Both names must lead to one journal, or a run through the link would miss the journal left
    // by a run on the product itself.
    ASSERT_EQ(symlink(product_.c_str(), (dir_ + "link.hdf").c_str()), 0);
    EXPECT_EQ(journalPathFor(dir_ + "link.hdf"), journal_);
    EXPECT_FALSE(journalPathFor(dir_ + "missing.hdf").has_value());
}

// A journal's name fits the directory whatever the product's name: the
// plain name where it fits, else as much of the product's name as leaves
// room for a hash of the whole, cut between UTF-8 characters.
TEST(JournalNameTest, fits_the_directory_and_is_one_of_its_own_for_each_name) {
    // The suffix is 18 bytes, so under a limit of 255 the longest name that stays plain has 237,
    // and one of 238 has to be cut.
    const std::string suffix = ".swathnote-journal";
    struct Case {
        const char* label;
        std::string name;
        bool plain;
    };
    const std::string e_acute = "\xc3\xa9";  // two bytes
    const Case cases[] = {
        {"short", "MOD021KM.A2026349.1110.hdf", true},
        {"just fits", std::string(255 - suffix.size(), 'a'), true},
        {"one byte over", std::string(256 - suffix.size(), 'a'), false},
        {"the longest name", std::string(255, 'a'), false},
        {"two-byte characters", [&] {
             std::string n;
             while (n.size() < 250) n += e_acute;
             return n;
         }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string journal = journalNameFor(c.name, 255);
        EXPECT_LE(journal.size(), 255u);
        EXPECT_TRUE(journal.size() >= suffix.size() &&
                    journal.compare(journal.size() - suffix.size(), suffix.size(), suffix) == 0);
        EXPECT_EQ(journal == c.name + suffix, c.plain);
        EXPECT_EQ(journalNameFor(c.name, 255), journal) << "not found again from the name";
        if (!c.plain) {
            // As much of the name as fits, whole characters only.
            const std::string kept = journal.substr(0, journal.size() - suffix.size() - 17);
            EXPECT_EQ(c.name.compare(0, kept.size(), kept), 0);
            // At most 255 - 18 - 17 = 220 bytes are kept, and one less is allowed where a two-byte
            // character would have been split.
            EXPECT_GE(kept.size(), 255 - suffix.size() - 17 - 1);
            if (!kept.empty()) {
                // UTF-8 continuation bytes have 10 as their top two bits. If the first byte left
                // out were one, the cut would have gone through a character.
                EXPECT_NE(static_cast<unsigned char>(c.name[kept.size()]) & 0xC0, 0x80);
            }
        }
    }
    // Long names that begin alike have journals of their own.
    EXPECT_NE(journalNameFor(std::string(250, 'a') + "1.hdf", 255), journalNameFor(std::string(250, 'a') + "2.hdf", 255));
    // A directory that takes shorter names.
    EXPECT_LE(journalNameFor(std::string(100, 'a'), 64).size(), 64u);
}

TEST_F(RecoverTest, restores_bytes_and_length) {
    EXPECT_EQ(recoverNow().outcome, Recovery::Outcome::NoJournal);
    journalNow();
    damage();
    EXPECT_EQ(recoverNow().outcome, Recovery::Outcome::Restored);
    EXPECT_TRUE(readFile(product_) == original_);
    EXPECT_FALSE(exists(journal_));
}

TEST_F(RecoverTest, a_product_as_the_journal_holds_it_is_left_alone) {
    journalNow();
    EXPECT_EQ(recoverNow().outcome, Recovery::Outcome::Unneeded);
    EXPECT_TRUE(readFile(product_) == original_);
    EXPECT_FALSE(exists(journal_));
}

TEST_F(RecoverTest, a_torn_journal_is_removed_and_the_product_left_alone) {
    journalNow();
    const std::string whole = readFile(journal_);
    // Cut short, or with only some of its pages written.
    const std::vector<std::pair<std::string, std::string>> torn = {
        {"empty", ""},
        {"cut in its first line", whole.substr(0, 7)},
        {"cut in half", whole.substr(0, whole.size() / 2)},
        {"its last byte missing", whole.substr(0, whole.size() - 1)},
        {"its first page lost", std::string(4096, '\0') + whole.substr(4096)},
        {"all but its first page lost", whole.substr(0, 4096) + std::string(whole.size() - 4096, '\0')},
    };
    ASSERT_GT(whole.size(), 4096u);
    for (const auto& [label, bytes] : torn) {
        SCOPED_TRACE(label);
        writeFile(journal_, bytes);
        // Recovery removed the journal of the round before, so writeFile may have created a new
        // file with a wider mode; this makes it private to its owner again.
        ASSERT_EQ(chmod(journal_.c_str(), 0600), 0);
        // The product grows in each round. Had the torn journal been acted on, its recorded length
        // would cut these bytes off.
        const std::string changed = readFile(product_) + "appended by someone else";
        writeFile(product_, changed);
        EXPECT_EQ(recoverNow().outcome, Recovery::Outcome::Discarded);
        EXPECT_EQ(readFile(product_), changed);
        EXPECT_FALSE(exists(journal_));
    }
}

TEST_F(RecoverTest, creation_leaves_nothing_when_it_fails) {
    const int fd = open(product_.c_str(), O_RDONLY);
    EXPECT_FALSE(createJournal(dir_ + "no-such-dir/journal", fd, Durability::Synced));
    journalNow();
    EXPECT_FALSE(createJournal(journal_, fd, Durability::Synced)) << "an existing journal is never overwritten";
    close(fd);
    writeFile(dir_ + "plain.txt", "not HDF");
    const int text = open((dir_ + "plain.txt").c_str(), O_RDONLY);
    EXPECT_FALSE(createJournal(dir_ + "plain.journal", text, Durability::Synced));
    close(text);
    EXPECT_FALSE(exists(dir_ + "plain.journal"));
}

TEST(durability_test, only_a_product_mostly_in_the_page_cache_goes_unsynced) {
    struct Case {
        const char* label;
        std::optional<PendingPages> pending;
        Durability expected;
    };
    // Dirty pages and pages under writeback are added up, and the product counts as cached when
    // the sum is more than kPendingAllowance: exactly the allowance is still synced, one more is
    // not, and 10 + the allowance is over it. Without a count the slower, stricter choice is
    // taken.
    const Case cases[] = {
        {"no cachestat", std::nullopt, Durability::Synced},
        {"on disk", PendingPages{0, 0}, Durability::Synced},
        {"touched up", PendingPages{kPendingAllowance, 0}, Durability::Synced},
        {"just written", PendingPages{kPendingAllowance + 1, 0}, Durability::Cached},
        {"being written back", PendingPages{10, kPendingAllowance}, Durability::Cached},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(durabilityFor(c.pending), c.expected);
    }
}

TEST(durability_test, cachestat_sees_a_file_written_and_synced) {
    const TempDir dir("cachestat");
    const std::string path = dir.path() + "file";
    writeFile(path, std::string(64 * 4096, 'x'));
    const int fd = open(path.c_str(), O_RDONLY);
    const auto dirty = pendingPages(fd);
    if (!dirty) {
        close(fd);
        GTEST_SKIP() << "the kernel has no cachestat(2)";
    }
    EXPECT_EQ(dirty->dirty + dirty->writeback, 64u);
    ASSERT_EQ(fsync(fd), 0);
    const auto clean = pendingPages(fd);
    close(fd);
    ASSERT_TRUE(clean.has_value());
    EXPECT_EQ(clean->dirty + clean->writeback, 0u);
}

TEST(durability_test, cachestat_counts_only_the_last_pages_of_a_large_file) {
    // 8 MiB on disk; then pages rewritten away from its end, and at its end.
    const TempDir dir("cachestat-window");
    const std::string path = dir.path() + "file";
    constexpr size_t kPage = 4096;
    writeFile(path, std::string(2048 * kPage, 'x'));
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fsync(fd), 0);
    // 1024 pages are half of the file's 2048, so one write at 0 and one at 1024 * kPage cover the
    // two halves without meeting.
    const std::string pages(1024 * kPage, 'y');
    ASSERT_EQ(pwrite(fd, pages.data(), pages.size(), 0), static_cast<ssize_t>(pages.size()));
    const auto start = pendingPages(fd);
    if (!start) {
        close(fd);
        GTEST_SKIP() << "the kernel has no cachestat(2)";
    }
    EXPECT_EQ(start->dirty + start->writeback, 0u) << "pages pending away from the end are not looked at";
    EXPECT_EQ(durabilityFor(start), Durability::Synced);
    // Puts the first half on disk, so what is counted next can come from the second half alone.
    ASSERT_EQ(fsync(fd), 0);
    ASSERT_EQ(pwrite(fd, pages.data(), pages.size(), 1024 * kPage), static_cast<ssize_t>(pages.size()));
    const auto end = pendingPages(fd);
    close(fd);
    ASSERT_TRUE(end.has_value());
    // 1024 pages are pending, but the count stops at those the window holds.
    EXPECT_EQ(end->dirty + end->writeback, kPendingWindow / kPage);
    EXPECT_EQ(durabilityFor(end), Durability::Cached);
}

}  // namespace
}  // namespace swathnote::store
