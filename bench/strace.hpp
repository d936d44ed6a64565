#pragma once
// A run traced by `strace -f -tt -T`, read back as its calls.

#include <string>
#include <vector>

namespace swathnote::bench {

// One line of the trace: process, time of day in seconds, the call and its
// result, and its duration.
struct Call {
    int pid = 0;
    double at = 0;
    std::string text;
    double took = 0;
};

// Runs the tool on `product` under strace, the trace written to `trace`, and
// returns its calls; none when strace is not there.
std::vector<Call> tracedRun(const std::string& tool, const std::string& product, const std::string& trace);

}  // namespace swathnote::bench
