#pragma once
// Runs the tool in a process group of its own within a time limit: on the
// limit the whole group is killed, the tool and the worker it started. A
// worker still running once its tool has ended is found, counted and killed
// too, so that no run leaves a process behind or holds the sweep up.

#include <string>
#include <vector>

#include "tests/support/tool_run.hpp"

namespace swathnote::testing::sweep {

struct LimitedRun {
    ToolRun run;            // exit code, signal and what the tool printed
    bool timed_out = false;  // the limit was reached and the group killed
    int outlived = 0;        // processes of the run still alive after the tool ended
};

// Makes this process the one that orphans of its children are handed to,
// so that a worker whose tool has ended can still be found and reaped.
void adoptOrphans();

// The tool started as `options.binary` with `args`, in `options.cwd`, with
// `options.environment` set (the other options are not used here).
LimitedRun runWithin(const ToolOptions& options, const std::vector<std::string>& args, int seconds);

}  // namespace swathnote::testing::sweep
