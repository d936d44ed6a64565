#pragma once
// The syncs a run makes on a product on disk, timed on this machine.

#include <string>
#include <vector>

namespace swathnote::bench {

// Timed on scratch files of the same shape beside the product: a journal of
// that many bytes written and synced, with its directory; the index blocks
// rewritten in place and `added` bytes appended to a sparse file of the
// product's length whose blocks are on disk, and that file synced as a run
// syncs the product; the journal removed and its directory synced. `times`
// rounds, in ms; none when the product's index cannot be read.
std::vector<double> runSyncs(const std::string& product, const std::string& scratch, long long added, int times);

}  // namespace swathnote::bench
