// No worker outlives its run: killed with its tool, whether it spins on a
// damaged product or is storing; and while any process of a run lives, no
// other run on the product begins, since the worker holds the lock's open
// file as well.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "worker/protocol.hpp"
#include "tests/sandbox/looping_product.hpp"
#include "tests/sandbox/worker_test.hpp"

namespace swathnote::testing {
namespace {

using WorkerLifetimeTest = WorkerTest;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string restoredLine(const std::string& path) {
    return "WARNING: " + path + " was restored after an interrupted run\n";
}

TEST_F(WorkerLifetimeTest, a_tool_killed_while_its_worker_spins_leaves_no_worker) {
    ASSERT_TRUE(writeLoopingProduct(product_));
    const std::string before = readFile(product_);
    RunningTool tool(options(), {product_});
    std::optional<pid_t> worker;
    ASSERT_TRUE(within(30, [&] {
        worker = tool.worker();
        return worker && cpuSeconds(*worker) >= 0.3;
    })) << "the worker never spun";
    tool.kill(SIGKILL);
    EXPECT_EQ(tool.finish().signal, SIGKILL);
    EXPECT_TRUE(within(10, [&] { return !running(*worker); })) << "the worker outlived its tool";
    EXPECT_TRUE(readFile(product_) == before);
    // The journal made while the worker read the product holds it as it
    // is: the next run drops it, and ends as any run on this product does.
    const ToolRun next = run(product_);
    EXPECT_EQ(next.exit_code, 2);
    EXPECT_EQ(next.output.find("WARNING"), std::string::npos) << next.output;
    EXPECT_NE(next.output.find("s of CPU time: it is damaged\n"), std::string::npos) << next.output;
    EXPECT_TRUE(readFile(product_) == before);
    EXPECT_FALSE(exists(journal_));
}

TEST_F(WorkerLifetimeTest, a_tool_killed_while_its_worker_stores_leaves_no_worker_and_the_next_run_restores) {
    useHookedWorker();
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const std::string before = readFile(product_);
    const std::string converted = convertedFrom(before);
    {
        RunningTool tool(hooked("store-pause"), {product_});
        ASSERT_TRUE(tool.waitForLine("hook: storing", 60));
        const auto worker = tool.worker();
        ASSERT_TRUE(worker.has_value());
        EXPECT_NE(readFile(product_), before) << "the store had not written yet";
        tool.kill(SIGKILL);
        EXPECT_EQ(tool.finish().signal, SIGKILL);
        EXPECT_TRUE(within(10, [&] { return !running(*worker); })) << "the worker outlived its tool";
    }
    ASSERT_TRUE(exists(journal_));
    copyFile(SWATHNOTE_WORKER_BINARY, toolDir() + "swathnote-worker");
    const ToolRun again = run(product_);
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.output.substr(0, std::strlen(kBanner) + restoredLine(product_).size()),
              kBanner + restoredLine(product_));
    EXPECT_TRUE(readFile(product_) == converted);
    EXPECT_FALSE(exists(journal_));
}

// A worker that no longer dies with its tool (the hook undoes that) and
// goes on storing after the tool is killed: the next run waits for it,
// since the lock is released only when the last process holding its open
// file ends. A worker that closed its copy would let the next run restore
// the product while the store still wrote to it.
TEST_F(WorkerLifetimeTest, while_a_worker_outlives_its_tool_the_next_run_waits) {
    useHookedWorker();
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const std::string before = readFile(product_);
    const std::string converted = convertedFrom(before);

    RunningTool first(hooked("outlive store-pause"), {product_});
    ASSERT_TRUE(first.waitForLine("hook: storing", 60));
    const auto worker = first.worker();
    ASSERT_TRUE(worker.has_value());
    first.kill(SIGKILL);
    ASSERT_TRUE(within(10, [&] { return !running(first.pid()); }));
    ASSERT_TRUE(running(*worker)) << "the hook should have kept the worker alive";

    RunningTool next(options(), {product_});
    // While the old worker lives, the next run holds no lock: for two
    // seconds it starts no worker of its own (it starts one as soon as it
    // has the lock) and does not end.
    const bool began = within(2, [&] { return next.worker().has_value() || !running(next.pid()); });
    EXPECT_FALSE(began) << "a run began while a worker of the one before still ran";
    EXPECT_TRUE(running(*worker));
    // The old worker goes on: it completes its store and, its tool gone,
    // leaves without reporting; then the next run has the lock.
    kill(*worker, SIGUSR1);
    const ToolRun result = next.finish();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find(restoredLine(product_)), std::string::npos) << result.output;
    EXPECT_TRUE(readFile(product_) == converted);
    EXPECT_FALSE(exists(journal_));
    first.finish();
}

// The worker started by a process that is not the tool it was told of (as
// when the tool died before the worker could ask) leaves at once, without
// waiting for a word from it.
TEST_F(WorkerLifetimeTest, a_worker_whose_tool_is_not_its_parent_leaves_at_once) {
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    struct Case {
        const char* label;
        pid_t tool;
        bool leaves;
    };
    const Case cases[] = {{"its parent", getpid(), false}, {"another process", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int up[2];
        int down[2];
        ASSERT_EQ(pipe(up), 0);
        ASSERT_EQ(pipe(down), 0);
        const int product = open(product_.c_str(), O_RDONLY);
        ASSERT_GE(product, 0);
        const pid_t child = fork();
        if (child == 0) {
            close(up[0]);
            close(down[1]);
            const std::string args[] = {SWATHNOTE_WORKER_BINARY, protocol::kBuildId, std::to_string(product),
                                        std::to_string(up[1]), std::to_string(down[0]), std::to_string(c.tool),
                                        toolDir(), "Terra", product_};
            std::vector<char*> argv;
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(up[1]);
        close(down[0]);
        close(product);
        int status = 0;
        // One that waits is given a second to show it does.
        const bool left = within(c.leaves ? 30 : 1, [&] { return waitpid(child, &status, WNOHANG) == child; });
        EXPECT_EQ(left, c.leaves);
        if (left) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 11) << status;
        } else {
            // Told nothing, it leaves when its pipe from the tool closes.
            close(down[1]);
            down[1] = -1;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        if (down[1] >= 0) close(down[1]);
        close(up[0]);
    }
}

}  // namespace
}  // namespace swathnote::testing
