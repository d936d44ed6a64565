#pragma once
// What the HDF4 library makes of a product, read in a child process within a
// time limit: the library may loop for ever or crash on a damaged file, and
// neither may take the test with it.

#include <hdf.h>

#include <map>
#include <string>
#include <vector>

namespace swathnote::testing::sweep {

struct DatasetShape {
    int32 rank = 0;
    std::vector<int32> dims;
    int32 type = 0;
    bool operator==(const DatasetShape& other) const {
        return rank == other.rank && dims == other.dims && type == other.type;
    }
};

struct AttributeShape {
    int32 type = 0;
    int32 count = 0;
    std::string bytes;  // read only for the attributes a run writes
};

struct LibraryView {
    enum class Reading { Done, TimedOut, Died };
    Reading reading = Reading::Died;
    bool opened = false;  // SDstart read-only succeeded
    bool ended = false;   // and SDend after the reading
    // Each dataset name the library lists, as SDnametoindex, SDselect and
    // SDgetinfo find it; a name whose look-up fails is left out.
    std::map<std::string, DatasetShape> datasets;
    // Each global attribute by name.
    std::map<std::string, AttributeShape> globals;
};

// The global attributes a run writes, whose values are read too.
inline const char* const kRunAttributes[] = {"HDFEOSVersion", "StructMetadata.0", "CoreMetadata.0",
                                             "ArchiveMetadata.0"};
bool isRunAttribute(const std::string& name);

LibraryView viewThroughLibrary(const std::string& path, int seconds);

// "read", "timed out after S s" or "the reader died" and the view's figures.
std::string summary(const LibraryView& view);

}  // namespace swathnote::testing::sweep
