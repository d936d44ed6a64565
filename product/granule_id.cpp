// The one part of the satellite check that reads the product through the
// library: it stands apart so that a program that only decides by names and
// templates (the tool's own process) links no HDF4 code.
#include <mfhdf.h>

#include "product/satellite.hpp"

namespace swathnote::product {

namespace {

constexpr char kLocalGranuleId[] = "Local Granule ID";
// A longer text is no granule name; it is not read.
constexpr int32 kLongestId = 65535;

}  // namespace

std::string localGranuleId(int32 sd_id) {
    const int32 index = SDfindattr(sd_id, kLocalGranuleId);
    if (index < 0) return {};
    char name[H4_MAX_NC_NAME + 1] = {};
    int32 type = 0;
    int32 count = 0;
    if (SDattrinfo(sd_id, index, name, &type, &count) < 0) return {};
    if (type != DFNT_CHAR8 || count < 1 || count > kLongestId) return {};
    std::string text(static_cast<size_t>(count), '\0');
    if (SDreadattr(sd_id, index, text.data()) < 0) return {};
    return text;
}

}  // namespace swathnote::product
