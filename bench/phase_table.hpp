#pragma once
// Where a run's time goes, from a trace of one run of each kind, on disk and
// just written.

namespace swathnote::bench {

class Progress;
struct Settings;

// Prints the section: for each kind and state a line of the phases' ms.
void printPhaseTable(const Settings& settings, Progress& progress);

}  // namespace swathnote::bench
