#pragma once
// A batch of small granules, as many runs at a time as there are cores and
// twice that: the tool on one granule a run against the floor, the floor
// with the syncs a run makes (the limit), the floor loading the shared HDF4
// and the limit started as a second program, as the tool starts its worker;
// and the tool on twelve granules a run against the limit in one program;
// by rate and by the CPU a granule costs, each against its limit.

namespace swathnote::bench {

class Progress;
struct Settings;

// Prints the section: the lines of each number of jobs at a time.
void printBatch(const Settings& settings, Progress& progress);

}  // namespace swathnote::bench
