// A damaged product costs the worker bounded CPU time and memory: at either
// limit it ends, the tool names the limit, and the product is left as it
// was, untouched before the store, rolled back from the journal during it.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/worker_limits.hpp"
#include "tests/sandbox/looping_product.hpp"
#include "tests/sandbox/worker_test.hpp"

namespace swathnote::testing {
namespace {

using WorkerBoundsTest = WorkerTest;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

double childrenCpu() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string cpuLine(const std::string& path) {
    return "ERROR: the HDF4 library did not finish reading " + path + " within " +
           std::to_string(platform::kWorkerCpuSeconds) + " s of CPU time: it is damaged\n";
}

std::string memoryLine(const std::string& path) {
    return "ERROR: the HDF4 library needed more than " + std::to_string(platform::kWorkerDataMiB) +
           " MiB of memory to read " + path + ": it is damaged\n";
}

std::string notAccepted(const std::string& path) {
    return "ERROR: File " + path + " \ncan not be opened or it is not an acceptable MODIS product\n";
}

// The library never finishes opening this product (looping_product.hpp):
// without the limit, the run waits on its worker for ever.
TEST_F(WorkerBoundsTest, a_product_the_library_never_finishes_opening_ends_at_the_cpu_limit_untouched) {
    ASSERT_TRUE(writeLoopingProduct(product_));
    const std::string before = readFile(product_);
    struct stat stat_before {};
    ASSERT_EQ(stat(product_.c_str(), &stat_before), 0);

    const double cpu_before = childrenCpu();
    const ToolRun result = run(product_);
    const double cpu = childrenCpu() - cpu_before;

    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.output, kBanner + cpuLine(product_) + notAccepted(product_));
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(readFile(product_) == before);
    EXPECT_FALSE(exists(journal_));
    struct stat stat_after {};
    ASSERT_EQ(stat(product_.c_str(), &stat_after), 0);
    EXPECT_EQ(stat_after.st_mtim.tv_sec, stat_before.st_mtim.tv_sec);
    EXPECT_EQ(stat_after.st_mtim.tv_nsec, stat_before.st_mtim.tv_nsec);
    // The kernel ends the worker at the soft limit; the hard one, a second
    // later, is the bound whatever it does. The line above says the limit
    // ended it; what getrusage gives for the children can fall short of the
    // time the kernel held against that limit on a busy virtual machine (8.86
    // s for the 10 s limit, with the other tests and a build on every core),
    // so the lower bound only shows that the library did spin for seconds.
    EXPECT_GE(cpu, platform::kWorkerCpuSeconds / 2.0);
    EXPECT_LT(cpu, platform::kWorkerCpuSeconds + 1.5);
    std::cout << "a product the library loops on: the run ended after " << cpu << " s of CPU time, exit "
              << result.exit_code << ", the product untouched\n";
}

// Each limit, reached before anything is written and while the store is
// being written (the hooked worker spins or allocates there: at the
// library's close of the product, once the store has written to it).
TEST_F(WorkerBoundsTest, a_worker_out_of_time_or_memory_leaves_the_product_as_it_was) {
    useHookedWorker();
    struct Case {
        const char* label;
        const char* hook;
        int exit_code;
        bool stored;  // the limit came during the store
        bool cpu;     // the CPU limit, else the memory
    };
    const Case cases[] = {
        {"memory, before anything is written", "allocate", 2, false, false},
        {"memory, during the store", "store-allocate", 1, true, false},
        {"CPU time, during the store", "store-spin", 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeProduct(fixture::productOf(fixture::kMod021km, 2));
        const std::string before = readFile(product_);
        const ToolRun result = run(product_, hooked(c.hook));
        const std::string line = c.cpu ? cpuLine(product_) : memoryLine(product_);
        const std::string expected =
            c.stored ? std::string(kBanner) + "Appending HDF-EOS/ECS metadata to " + product_ + "\n*\n" + line +
                           "ERROR: changes to " + product_ + " could not be stored\n"
                     : kBanner + line + notAccepted(product_);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(withoutHookLines(result.output), expected);
        EXPECT_TRUE(readFile(product_) == before);
        EXPECT_FALSE(exists(journal_));
        // And the same product converts in a run that has the room.
        EXPECT_EQ(run(product_).exit_code, 0);
        EXPECT_TRUE(convertedCompletely(product_, fixture::kMod021km, 2));
    }
}

// The run's own allocations, the library's among them, are the ones
// checked: with hardly more memory than the worker holds when it starts
// (the hooked worker lowers its limit so), the first of them to need more
// ends it. RLIMIT_DATA is not used where AddressSanitizer runs.
TEST_F(WorkerBoundsTest, the_allocations_of_the_run_itself_are_checked) {
#ifdef SWATHNOTE_TESTS_SANITIZED
    GTEST_SKIP() << "AddressSanitizer's build counts its allocator's bytes, not RLIMIT_DATA";
#endif
    useHookedWorker();
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const std::string before = readFile(product_);
    const ToolRun result = run(product_, hooked("tight-memory"));
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(withoutHookLines(result.output), kBanner + memoryLine(product_) + notAccepted(product_));
    EXPECT_TRUE(readFile(product_) == before);
    EXPECT_FALSE(exists(journal_));
}

}  // namespace
}  // namespace swathnote::testing
