#pragma once
// What swathnote --check costs against a conversion of the same product:
// the check reads the metadata and writes nothing, and costs at most half
// of converting.

namespace swathnote::bench {

struct Settings;
class Progress;

// For each kind: the CPU time of a check of the converted product and of a
// conversion of the unconverted one (medians of the settings' pairs, taken
// in turn), and their instructions where callgrind is there.
void printCheckCost(const Settings& settings, Progress& progress);

}  // namespace swathnote::bench
