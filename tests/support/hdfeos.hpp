#pragma once
// Owners of HDF-EOS2 swath interface ids, for the tests that read products
// through the HDF-EOS2 library.

// HDF-EOS2's header needs HDF4's before it.
#include "hdf/scoped_id.hpp"

#include <HdfEosDef.h>

namespace swathnote::testing {

struct SwClose {
    int32 operator()(int32 id) const noexcept { return SWclose(id); }
};
struct SwDetach {
    int32 operator()(int32 id) const noexcept { return SWdetach(id); }
};
using SwFile = hdf::ScopedId<SwClose>;
using SwSwath = hdf::ScopedId<SwDetach>;

}  // namespace swathnote::testing
