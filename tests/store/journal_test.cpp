#include "store/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "store/index.hpp"
#include "tests/fixture/product_builder.hpp"
#include "tests/support/tool_run.hpp"

namespace swathnote::store {
namespace {

using testing::makeTempDir;
using testing::readFile;
using testing::writeFile;

std::string bigEndian16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string bigEndian32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>(v & 0xFF)};
}
// A block header and `count` zeroed descriptors.
std::string block(int16_t count, uint32_t next) {
    return bigEndian16(static_cast<uint16_t>(count)) + bigEndian32(next) + std::string(12u * (count < 0 ? 0 : count), '\0');
}
const std::string kMagic("\x0e\x03\x13\x01", 4);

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
    const std::string path = makeTempDir("index") + "product.hdf";
    ASSERT_TRUE(fixture::write(path, fixture::productOf(fixture::kMod021km, 2)));
    const int fd = open(path.c_str(), O_RDONLY);
    const auto blocks = indexBlocks(fd);
    close(fd);
    ASSERT_TRUE(blocks.has_value());
    EXPECT_GT(blocks->size(), 1u);  // its index spans several blocks
    EXPECT_EQ(blocks->front().offset, 4u);
}

Journal sample() {
    return {7, 42, 1000, {{{4, 5}, "abcde"}, {{900, 3}, std::string("\0\1\2", 3)}}};
}

TEST(journal_test, round_trip) {
    const auto decoded = decodeJournal(encodeJournal(sample()));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->device, 7u);
    EXPECT_EQ(decoded->inode, 42u);
    EXPECT_EQ(decoded->length, 1000u);
    ASSERT_EQ(decoded->saved.size(), 2u);
    EXPECT_EQ(decoded->saved[1].range.offset, 900u);
    EXPECT_EQ(decoded->saved[1].bytes, std::string("\0\1\2", 3));
}

TEST(journal_test, torn_or_altered_journals_are_refused) {
    const std::string bytes = encodeJournal(sample());
    for (size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_FALSE(decodeJournal(bytes.substr(0, length)).has_value()) << "cut at " << length;
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string altered = bytes;
        altered[at] = static_cast<char>(altered[at] ^ 0x20);
        EXPECT_FALSE(decodeJournal(altered).has_value()) << "byte " << at;
    }
}

class RecoverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = makeTempDir("recover");
        product_ = dir_ + "product.hdf";
        ASSERT_TRUE(fixture::write(product_, fixture::productOf(fixture::kMod02qkm, 2)));
        original_ = readFile(product_);
        journal_ = *journalPathFor(product_);
    }
    // Creates the journal of the product as it is now.
    void journalNow() {
        const int fd = open(product_.c_str(), O_RDONLY);
        ASSERT_TRUE(createJournal(journal_, fd));
        close(fd);
    }
    // Changes the first index block and appends: what a store does.
    void damage() {
        std::string bytes = readFile(product_);
        for (size_t i = 4; i < 200; ++i) bytes[i] = '\xff';
        writeFile(product_, bytes + std::string(5000, 'n'));
    }
    bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    std::string dir_, product_, original_, journal_;
};

TEST_F(RecoverTest, journal_lives_beside_the_real_product) {
    EXPECT_EQ(journal_, product_ + ".swathnote-journal");
    ASSERT_EQ(symlink(product_.c_str(), (dir_ + "link.hdf").c_str()), 0);
    EXPECT_EQ(journalPathFor(dir_ + "link.hdf"), journal_);
    EXPECT_FALSE(journalPathFor(dir_ + "missing.hdf").has_value());
}

TEST_F(RecoverTest, restores_bytes_and_length) {
    EXPECT_EQ(recover(journal_, product_), Recovery::NoJournal);
    journalNow();
    damage();
    EXPECT_EQ(recover(journal_, product_), Recovery::Restored);
    EXPECT_TRUE(readFile(product_) == original_);
    EXPECT_FALSE(exists(journal_));
}

TEST_F(RecoverTest, a_torn_journal_is_removed_and_the_product_left_alone) {
    journalNow();
    const std::string whole = readFile(journal_);
    writeFile(journal_, whole.substr(0, whole.size() / 2));
    const std::string changed = readFile(product_) + "appended by someone else";
    writeFile(product_, changed);
    EXPECT_EQ(recover(journal_, product_), Recovery::Discarded);
    EXPECT_EQ(readFile(product_), changed);
    EXPECT_FALSE(exists(journal_));
}

TEST_F(RecoverTest, a_journal_of_another_file_is_not_applied) {
    journalNow();
    // The product was replaced by a new file of the same name.
    ASSERT_EQ(rename(product_.c_str(), (dir_ + "old.hdf").c_str()), 0);
    writeFile(product_, "a new granule");
    EXPECT_EQ(recover(journal_, product_), Recovery::Discarded);
    EXPECT_EQ(readFile(product_), "a new granule");
}

TEST_F(RecoverTest, creation_leaves_nothing_when_it_fails) {
    const int fd = open(product_.c_str(), O_RDONLY);
    EXPECT_FALSE(createJournal(dir_ + "no-such-dir/journal", fd));
    journalNow();
    EXPECT_FALSE(createJournal(journal_, fd)) << "an existing journal is never overwritten";
    close(fd);
    writeFile(dir_ + "plain.txt", "not HDF");
    const int text = open((dir_ + "plain.txt").c_str(), O_RDONLY);
    EXPECT_FALSE(createJournal(dir_ + "plain.journal", text));
    close(text);
    EXPECT_FALSE(exists(dir_ + "plain.journal"));
}

}  // namespace
}  // namespace swathnote::store
