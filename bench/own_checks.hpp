#pragma once
// What the run's own checks cost in instructions, each against the floor's
// whole count: the screen of the product's vgroups before the store, the
// write guard during it, the check that the swath describes the datasets,
// the plan of the dimension names, the parsing of objects (the screen's and
// the read-back's), and the library's opening of the stored product afresh,
// which the floor makes too.

namespace swathnote::bench {

struct Settings;
class Progress;

// For each kind, on the full product on disk, from one run under callgrind;
// nothing without callgrind and its annotating script.
void printOwnChecks(const Settings& settings, Progress& progress);

}  // namespace swathnote::bench
