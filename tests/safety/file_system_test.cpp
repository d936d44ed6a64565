// What the file system the tests run on does with the facts the journal tells
// files apart by (inode number, generation, birth time), measured there and
// printed; and what a run does to a copy that shares the product's blocks.
// tests/filesystems/run_on.sh runs these, with the other safety tests, on
// ext4, XFS, btrfs and tmpfs mounts it makes.

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "store/journal.hpp"
#include "tests/safety/product_test.hpp"
#include "tests/support/file_system.hpp"

namespace swathnote::testing {
namespace {

std::optional<store::FileIdentity> identityAt(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return std::nullopt;
    auto identity = store::identityOf(fd);
    close(fd);
    return identity;
}

// How many of the file's extents, and how many of them shared with another
// file (FIEMAP_EXTENT_SHARED).
struct Extents {
    size_t all = 0;
    size_t shared = 0;
};

Extents extentsOf(const std::string& path) {
    Extents extents;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return extents;
    constexpr size_t kMax = 512;
    std::vector<char> buffer(sizeof(fiemap) + kMax * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kMax;
    if (ioctl(fd, FS_IOC_FIEMAP, map) == 0) {
        extents.all = map->fm_mapped_extents;
        for (size_t i = 0; i < map->fm_mapped_extents; ++i) {
            extents.shared += (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0 ? 1 : 0;
        }
    }
    close(fd);
    return extents;
}

const char* yesNo(bool fact) { return fact ? "yes" : "no"; }

class FileSystemTest : public ProductTest {
  protected:
    static fixture::Product withData() {
        fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
        for (fixture::Dataset& dataset : product.datasets) dataset.written = true;
        return product;
    }
};

TEST_F(FileSystemTest, a_granule_written_anew_at_the_path_is_another_file_to_the_journal) {
    const FileSystemFacts facts = measureFacts(dir());
    std::cout << facts.name << ": inode number of a file removed and created again: "
              << (facts.inode_reused ? "reused" : "not reused") << "; generation (FS_IOC_GETVERSION): "
              << (facts.generation ? "yes, e.g. " + std::to_string(facts.generation_value)
                                   : "no (" + facts.generation_error + ")")
              << "; birth time (statx): " << yesNo(facts.birth_time)
              << "; reflink (FICLONE): " << (facts.reflink ? "yes" : "no (" + facts.reflink_error + ")") << "\n";

    // The identity a journal records sees what the file system keeps.
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const auto old_identity = identityAt(product_);
    ASSERT_TRUE(old_identity.has_value());
    EXPECT_EQ(old_identity->birth_ns != 0, facts.birth_time);
    EXPECT_EQ(old_identity->generation != store::kUnknownGeneration, facts.generation);

    // The same granule removed and written again, as `rm p; cp granule p`
    // does: what a journal compares tells it from the file it was made for.
    const std::string bytes = readFile(product_);
    ASSERT_EQ(unlink(product_.c_str()), 0);
    writeFile(product_, bytes);
    const auto new_identity = identityAt(product_);
    ASSERT_TRUE(new_identity.has_value());
    const bool inode = new_identity->inode != old_identity->inode;
    const bool birth = old_identity->birth_ns != 0 && new_identity->birth_ns != old_identity->birth_ns;
    const bool generation = old_identity->generation != store::kUnknownGeneration &&
                            new_identity->generation != old_identity->generation;
    EXPECT_TRUE(inode || birth || generation) << "the new file has the old one's identity";
    std::cout << facts.name << ": a product removed and written again differs in its inode number: " << yesNo(inode)
              << ", birth time: " << yesNo(birth) << ", generation: "
              << (facts.generation ? yesNo(generation) : "not kept") << "\n";
}

TEST_F(FileSystemTest, a_run_on_one_of_two_reflinked_copies_leaves_the_other_as_it_was) {
    const FileSystemFacts facts = measureFacts(dir());
    if (!facts.reflink) {
        const char* required = std::getenv("SWATHNOTE_TEST_REFLINK");
        if (required && std::string(required) == "required") {
            GTEST_FAIL() << facts.name << " was mounted to share blocks, and FICLONE fails: " << facts.reflink_error;
        }
        GTEST_SKIP() << facts.name << ": cannot share a file's blocks (" << facts.reflink_error << ")";
    }
    const std::string one = writeProduct(withData(), "one.hdf");
    const std::string other = dir() + "other.hdf";
    const auto data = datasetContents(one);
    const std::string before = readFile(one);
    ToolOptions cp = options();
    cp.binary = "/bin/cp";
    ASSERT_EQ(runTool(cp, {"--reflink=always", one, other}).exit_code, 0);
    const Extents shared = extentsOf(other);
    ASSERT_GT(shared.shared, 0u) << "cp --reflink=always left no block shared";

    const ToolRun first = run(one);
    EXPECT_EQ(first.exit_code, 0) << first.output;
    EXPECT_EQ(first.output, expectedOutput(fixture::kMod021km, one));
    EXPECT_TRUE(convertedCompletely(one, fixture::kMod021km, 2));
    EXPECT_TRUE(datasetContents(one) == data);
    const bool untouched = readFile(other) == before;
    EXPECT_TRUE(untouched) << "the reflinked copy changed";
    const Extents after = extentsOf(other);

    // The copy converts as any product, and leaves the first as it is.
    const std::string converted = readFile(one);
    const ToolRun second = run(other);
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_TRUE(convertedCompletely(other, fixture::kMod021km, 2));
    EXPECT_TRUE(datasetContents(other) == data);
    EXPECT_TRUE(readFile(one) == converted) << "the converted copy changed";
    EXPECT_FALSE(readFile(other) == before);
    std::cout << facts.name << ": reflinked copy: " << shared.shared << " of " << shared.all
              << " extents shared before the run, " << after.shared << " of " << after.all
              << " after; the copy byte-identical: " << yesNo(untouched)
              << ", then converted: " << yesNo(convertedCompletely(other, fixture::kMod021km, 2)) << "\n";
}

}  // namespace
}  // namespace swathnote::testing
