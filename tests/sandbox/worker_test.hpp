#pragma once
// What the tests of the worker's limits, lifetime and confinement share:
// the tool in its directory with the product beside it (ProductTest), the
// worker built with test hooks put in place of its own
// (tests/sandbox/worker_hooks.cpp), and a run that can be watched and
// killed while it goes on.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/safety/product_test.hpp"

namespace swathnote::testing {

class WorkerTest : public ProductTest {
  protected:
    // The hooked worker beside the tool, in place of its own.
    void useHookedWorker() const;
    // The tool's options with these hook words (and any other variables).
    ToolOptions hooked(const std::string& words,
                       std::vector<std::pair<std::string, std::string>> environment = {}) const;
    // The product as an uninterrupted run converts it from `before`.
    std::string convertedFrom(const std::string& before);
};

// The lines the hooks printed ("hook: " left out), and the rest.
std::vector<std::string> hookLines(const std::string& output);
std::string withoutHookLines(const std::string& output);

// The process ids whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent);
// Whether `pid` still runs (a zombie does not).
bool running(pid_t pid);
// The CPU time `pid` has used, in seconds.
double cpuSeconds(pid_t pid);

// The tool started with its standard output on a pipe, read as it comes.
class RunningTool {
  public:
    RunningTool(const ToolOptions& options, const std::vector<std::string>& args);
    ~RunningTool();
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    pid_t pid() const { return pid_; }
    // Reads until `line` has been printed; false when the output ends
    // first or `seconds` pass.
    bool waitForLine(const std::string& line, double seconds);
    // The worker, once the tool has started it.
    std::optional<pid_t> worker() const;
    void kill(int signal) const;
    // Waits for the tool's end: its exit code (-1 after a signal) and all it printed.
    ToolRun finish();

  private:
    bool readSome(int timeout_ms);
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    bool closed_ = false;
    bool reaped_ = false;
};

}  // namespace swathnote::testing
