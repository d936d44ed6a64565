#pragma once
// A batch of small granules, run as the README tells: one run a granule, as
// many at a time as there are cores and twice that. The tool against the
// floor, the floor with the syncs a run makes (the limit) and the floor
// loading the shared HDF4, by rate and by the CPU a granule costs.

namespace swathnote::bench {

class Progress;
struct Settings;

// Prints the section: the lines of each number of jobs at a time.
void printBatch(const Settings& settings, Progress& progress);

}  // namespace swathnote::bench
