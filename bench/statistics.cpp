/*
 * Reduces repeated measurements to a median and a range, and prints the detail lines under a table
 * row. median() and spread() sort their own copies, so callers keep run order, and need at least
 * one value.
 */
#include "bench/statistics.hpp"

#include <algorithm>
#include <cstdio>

namespace swathnote::bench {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count takes the mean of the middle two: 1, 2, 3, 10 gives 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.1f-%.1f", values.front(), values.back());
    return text;
}

void printRatios(const std::vector<double>& ratios) {
    std::printf("%-9s ratio per pair:", "");
    for (double ratio : ratios) std::printf(" %.2f", ratio);
    std::printf("\n");
}

void printSpeed(const std::vector<double>& speed) {
    std::printf("%-9s the machine's speed: a fixed loop took %.1f ms a round (%s)\n", "", median(speed),
                spread(speed).c_str());
}

}  // namespace swathnote::bench
