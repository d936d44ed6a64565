#pragma once
// A product as the version of the tool before the names of the swath's
// dimensions converted it: the attributes and the swath a conversion
// writes, the dimensions as the chain left them.

#include <string>

namespace swathnote::testing {

// Writes into `product`, in place, what `converted` (the same product as
// this version converts it) holds of a conversion: the four metadata
// attributes, set in the order a run sets them, and the swath's vgroups
// with their datasets, made and detached as a run makes them. False when a
// library call fails.
bool convertAsBefore(const std::string& product, const std::string& converted);

}  // namespace swathnote::testing
