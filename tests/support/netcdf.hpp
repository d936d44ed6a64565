#pragma once
// A netCDF-3 classic file written byte by byte: the HDF4 library opens such
// files through its scientific-data interface as well.

#include <string>

namespace swathnote::testing {

// One dimension "x" of length 2 and one NC_SHORT variable of that dimension,
// named `variable`, with its data. An empty name gives a file with no
// dimensions and no variables.
std::string netcdf3File(const std::string& variable);

}  // namespace swathnote::testing
