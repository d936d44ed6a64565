#pragma once
// What the library tells of an open dataset, as one value.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "hdf/scoped_id.hpp"

namespace swathnote::hdf {

// A dataset's name, number type and sizes (slowest first, its rank their
// count, an unlimited one at its current size), and its count of attributes.
struct DatasetInfo {
    std::string name;
    int32 type = 0;
    std::vector<int32> dims;
    int32 attributes = 0;
};

// SDgetinfo of the dataset open as `sds_id`; nullopt when the library
// cannot tell (or the id is kFail).
inline std::optional<DatasetInfo> datasetInfo(int32 sds_id) {
    if (sds_id == kFail) return std::nullopt;
    char name[H4_MAX_NC_NAME + 1] = {};
    int32 rank = 0;
    int32 dims[H4_MAX_VAR_DIMS] = {};
    DatasetInfo info;
    if (SDgetinfo(sds_id, name, &rank, dims, &info.type, &info.attributes) == kFail) return std::nullopt;
    info.name = name;
    info.dims.assign(dims, dims + std::clamp<int32>(rank, 0, H4_MAX_VAR_DIMS));
    return info;
}

}  // namespace swathnote::hdf
