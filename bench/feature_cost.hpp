#pragma once
// What a run costs on a product whose datasets are compressed, as HDF4's
// hrepack leaves a granule an archive repacks, against the same product
// plain: the metadata's cost, never the data's, whatever form the data has.

namespace swathnote::bench {

struct Settings;
class Progress;

// For each kind: the tool's and the floor's CPU time (medians of the
// settings' pairs, taken in turn) and instructions, on the product plain and
// repacked with gzip.
void printFeatureCost(const Settings& settings, Progress& progress);

}  // namespace swathnote::bench
