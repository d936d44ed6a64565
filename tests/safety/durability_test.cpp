// What a run syncs follows where the product is: one on disk is synced in
// order, one the step before left in the page cache is not synced at all,
// and without cachestat(2) every product counts as on disk. And the read-back
// after the store is what catches a store that reported success but left
// other bytes on disk.

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <regex>
#include <sstream>

#include "store/durability.hpp"
#include "tests/safety/product_test.hpp"
#include "tests/support/file_system.hpp"

namespace swathnote::testing {
namespace {

class DurabilityTest : public ProductTest {
  protected:
    void SetUp() override {
        ProductTest::SetUp();
        if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    }

    // The product with its data, about 3.4 MB: far more pages than a run
    // syncs along when they are pending.
    static fixture::Product withData() {
        fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
        for (fixture::Dataset& dataset : product.datasets) dataset.written = true;
        return product;
    }

    // The syncs of a run, one line each ("fsync", "fdatasync"), and its
    // result.
    std::vector<std::string> syncsOf(const std::vector<std::string>& wrapper, ToolRun& result) {
        const std::string trace = dir() + "syncs.trace";
        result = traced({"-f", "-qq", "-o", trace, "-e", "trace=fsync,fdatasync,sync_file_range"}, wrapper);
        std::vector<std::string> syncs;
        const std::string text = readFile(trace);
        static const std::regex call("(fsync|fdatasync|sync_file_range)\\(");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
            syncs.push_back((*it)[1]);
        }
        return syncs;
    }
};

void syncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
}

TEST_F(DurabilityTest, a_run_syncs_a_product_on_disk_and_leaves_one_in_the_page_cache_alone) {
    const std::vector<std::string> synced = {"fsync", "fsync", "fdatasync", "fsync"};  // journal, directory, product, directory
    struct Case {
        const char* label;
        bool data;                             // the product holds its data (3.4 MB)
        std::function<void(const std::string&)> after_writing;
        bool no_cachestat;
        std::vector<std::string> expected;
    };
    // A product truncated and rewritten in place is not among them: ext4
    // starts writing such a file out when it is closed, so whether its pages
    // are still pending when the run starts depends on the disk (`make bench`
    // shows it on a real-size product).
    // On tmpfs nothing is ever written back: cachestat counts none of its
    // pages as dirty, so every product counts as on disk there, and the
    // syncs, which tmpfs answers at once, are what the run does (a power
    // loss takes a tmpfs whatever a run does).
    const bool in_memory = fileSystemOf(dir()) == "tmpfs";
    const auto nothing = [](const std::string&) {};
    const Case cases[] = {
        {"just written", true, nothing, false, in_memory ? synced : std::vector<std::string>{}},
        {"on disk", true, syncFile, false, synced},
        {"small, just written", false, nothing, false, synced},
        {"just written, on a kernel without cachestat", true, nothing, true, synced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        unlink(product_.c_str());
        writeProduct(c.data ? withData() : fixture::productOf(fixture::kMod021km, 2));
        c.after_writing(product_);
        const auto data = datasetContents(product_);
        if (in_memory && !c.no_cachestat) {
            const int fd = open(product_.c_str(), O_RDONLY);
            const auto pending = store::pendingPages(fd);
            close(fd);
            if (pending) {
                EXPECT_EQ(pending->dirty + pending->writeback, 0u) << "a page of a tmpfs file is pending";
                std::cout << "tmpfs: " << c.label << ": " << pending->dirty << " dirty pages, " << pending->writeback
                          << " under write-back: on disk to the run, which syncs\n";
            }
        }

        ToolRun result;
        std::vector<std::string> prefix;
        if (c.no_cachestat) prefix.push_back(WITHOUT_CACHESTAT);
        EXPECT_EQ(syncsOf(prefix, result), c.expected);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(result.output, expectedOutput(fixture::kMod021km, product_));
        EXPECT_TRUE(convertedCompletely(product_, fixture::kMod021km, 2));
        EXPECT_TRUE(datasetContents(product_) == data);
        EXPECT_NE(access((product_ + ".swathnote-journal").c_str(), F_OK), 0);
    }
}

TEST_F(DurabilityTest, a_store_that_does_not_reach_the_file_as_written_is_rolled_back) {
    // Each write of the store in turn reports success without writing
    // anything, as a failing disk or file system may: the library sees no
    // error. Only the read-back after the store can tell. Of a first run,
    // and of a store that only names the swath's dimensions.
    const std::string first = readFile(writeProduct(fixture::productOf(fixture::kMod021km, 2), "first.hdf"));
    const std::string earlier = convertedByAnEarlierVersion(dir() + "first.hdf");
    int rolled_back = 0;
    size_t tried = 0;
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "a store that only names dimensions" : "a first run");
        nameDimensions(named);
        writeFile(product_, named ? earlier : first);
        const std::string before = readFile(product_);
        const auto data = datasetContents(product_);
        const std::vector<long> lengths = writesOf(product_);
        ASSERT_GT(lengths.size(), 5u);
        tried += lengths.size();
        int caught = 0;
        for (size_t n = 1; n <= lengths.size(); ++n) {
            SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(lengths.size()) + " lost");
            writeFile(product_, before);
            const ToolRun result =
                traced({"-f", "-qq", "-o", "/dev/null", "-P", product_, "-e", "trace=write", "-e",
                        "inject=write:retval=" + std::to_string(lengths[n - 1]) + ":when=" + std::to_string(n)});
            const bool journal_left = access((product_ + ".swathnote-journal").c_str(), F_OK) == 0;
            EXPECT_FALSE(journal_left);
            if (result.exit_code == 1) {
                ++caught;
                const std::string line = "ERROR: changes to " + product_ + " could not be stored\n";
                EXPECT_EQ(result.output.substr(result.output.size() - std::min(result.output.size(), line.size())),
                          line);
                EXPECT_TRUE(readFile(product_) == before) << "not rolled back";
            } else {
                // A write whose bytes the file held already, or that nothing
                // reads: the product is whole.
                EXPECT_EQ(result.exit_code, 0) << result.output;
                EXPECT_TRUE(convertedNow(product_)) << result.output;
                EXPECT_TRUE(datasetContents(product_) == data);
            }
        }
        EXPECT_GT(caught, 0) << "no lost write was caught";
        rolled_back += caught;
    }
    std::cout << fileSystemOf(dir()) << ": lost writes tried: " << tried
              << " (of a first run and of a store that only names dimensions), rolled back: " << rolled_back << "\n";
}

}  // namespace
}  // namespace swathnote::testing
