/*
 * Runs a program under strace and parses the file strace wrote into one record per call, in file
 * order.
 */
#include "bench/strace.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench/timing.hpp"

namespace swathnote::bench {

namespace {

std::vector<Call> traceOf(const std::string& path) {
    std::vector<Call> calls;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Call call;
        int hours = 0;
        int minutes = 0;
        double seconds = 0;
        int used = 0;
        // %n is not counted in the result, so 4 means the process and the full time were read;
        // other lines are skipped.
        if (std::sscanf(line.c_str(), "%d %d:%d:%lf %n", &call.pid, &hours, &minutes, &seconds, &used) < 4) continue;
        call.at = hours * 3600.0 + minutes * 60.0 + seconds;
        call.text = line.substr(static_cast<size_t>(used));
        // The duration comes last, as in "<0.000123>", so the search runs from the end; without a
        // "<", took stays 0.
        const size_t open_angle = call.text.rfind('<');
        if (open_angle != std::string::npos) call.took = std::atof(call.text.c_str() + open_angle + 1);
        calls.push_back(std::move(call));
    }
    return calls;
}

}  // namespace

std::vector<Call> tracedRun(const std::string& tool, const std::string& product, const std::string& trace) {
    shell("strace -f -tt -T -q -o '" + trace + "' '" + tool + "' '" + product + "' > /dev/null 2>&1");
    return traceOf(trace);
}

}  // namespace swathnote::bench
