#pragma once
// The product as the step before leaves it: a new file still in the page
// cache, and (for information) an existing one truncated and rewritten. A
// run syncs neither, so its limit is the floor.

namespace swathnote::bench {

class Progress;
struct Settings;

// Prints the section: for each state and kind the tool against the floor.
void printUnsynced(const Settings& settings, Progress& progress);

}  // namespace swathnote::bench
