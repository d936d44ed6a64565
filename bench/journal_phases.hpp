#pragma once
// The journal's phases on one product on disk, as a run goes through them,
// timed inside this process.

namespace swathnote::bench {

class Progress;
struct Settings;

// Times each phase as many times as the settings' pairs on a copy of the
// kind's full product and prints the table: the product's size and its
// journal's, and each phase's median and spread in ms.
void printJournalPhases(const Settings& settings, const char* kind, Progress& progress);

}  // namespace swathnote::bench
