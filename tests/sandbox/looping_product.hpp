#pragma once
// A product the HDF4 library never finishes opening: a 2-scan MOD021KM
// whose file vgroup (class CDF0.0, the one the library reads a product's
// contents from) names one dimension vgroup twice. Its 14th member, which
// names the dimension vgroup fakeDim13, is made to name fakeDim54, as its
// 55th member does: one byte of the file. Vgetnext finds a member's
// successor by the first member with its reference, so from the 55th
// member SDstart comes back to the 15th, and so on without end, using CPU
// time and no memory (HDF4 4.2.15).

#include <string>

namespace swathnote::testing {

// Writes it to `path`; false when the product's file vgroup does not hold
// the two dimension vgroups where this expects them.
bool writeLoopingProduct(const std::string& path);

}  // namespace swathnote::testing
