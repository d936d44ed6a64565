#pragma once
// How long things take: a command run as a child, with its CPU time and peak
// memory; a piece of work done in this process; the machine's speed at the
// time, which every other figure moves with.

#include <chrono>
#include <string>
#include <vector>

namespace swathnote::bench {

// One run of a command.
struct Sample {
    double wall_ms = 0;
    double cpu_ms = 0;
    long rss_kb = 0;
};

// Runs a command, its output discarded; wait4 gives its CPU time and the
// peak resident memory of the largest of its processes.
Sample timed(const std::vector<std::string>& command, int* status_out = nullptr);

// Runs a command line through the shell, outside any timing.
int shell(const std::string& command);

// Milliseconds of a fixed piece of arithmetic, to tell the machine's speed
// at the time: a VM can run at a fraction of its speed for seconds or
// minutes, and every figure measured then moves with it.
double calibration();

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Milliseconds of `work` done `times` times, each after `before` (not timed).
template <class Before, class Work>
std::vector<double> phase(int times, Before before, Work work) {
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        before();
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(millisecondsSince(start));
    }
    return ms;
}

}  // namespace swathnote::bench
