#pragma once
// The products on disk, synced before each run: the tool against the floor
// on each kind, with its CPU time, peak memory, the bytes a run adds, the
// cost's dependence on the data, the run's syncs and the instructions.

namespace swathnote::bench {

class Progress;
struct Settings;

// Prints the section: a row for each kind and the lines under it.
void printOnDisk(const Settings& settings, Progress& progress);

}  // namespace swathnote::bench
