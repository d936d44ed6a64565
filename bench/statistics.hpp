#pragma once
// The figures of repeated runs: their median and spread, and the lines
// printed the same way under every table's row.

#include <string>
#include <vector>

#include "bench/timing.hpp"

namespace swathnote::bench {

double median(std::vector<double> values);

// "lowest-highest", to one decimal.
std::string spread(std::vector<double> values);

// One figure of each sample.
template <class Get>
std::vector<double> field(const std::vector<Sample>& samples, Get get) {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(get(sample));
    return values;
}

inline double wallOf(const Sample& sample) { return sample.wall_ms; }
inline double cpuOf(const Sample& sample) { return sample.cpu_ms; }

// The tool's time over the floor's in each pair, in the order they ran.
void printRatios(const std::vector<double>& ratios);

// The calibration's milliseconds of each round (see calibration()).
void printSpeed(const std::vector<double>& speed);

}  // namespace swathnote::bench
