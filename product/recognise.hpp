#pragma once
// Which product a file is, by the names of the datasets it holds.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hdf/product_file.hpp"
#include "product/profile.hpp"

namespace swathnote::product {

struct Marker {
    std::string_view dataset;
    ProductKind kind;
};

// Looked up in this order; the first one present decides, so a file holding
// "EV_250m" is a Level-1A product whatever else it holds.
inline constexpr Marker kMarkers[] = {
    {"EV_250m", ProductKind::Level1A},
    {"Geo scan quality", ProductKind::Geolocation},
    {"EV_1KM_RefSB", ProductKind::Level1B1km},
    {"EV_500_RefSB", ProductKind::Level1B500m},
    {"EV_250_RefSB", ProductKind::Level1B250m},
};

// The kind of an opened file, given whether it holds a dataset of a name.
ProductKind kindFromDatasets(const std::function<bool(std::string_view)>& holdsDataset);

// Recognises the product open in `product`; a session that could not be
// opened is CannotOpen. A file that is not HDF4 at all must not get this far:
// the library would open a netCDF file too, and destroy it when writing it
// (see isHdf4). For a run that writes `own`'s metadata, an accepted product
// whose name or Local Granule ID says otherwise is OtherSatellite or
// SatellitesDisagree (see product/satellite.hpp).
ProductKind recogniseProduct(const hdf::ProductFile& product, std::optional<Satellite> own = std::nullopt);

// Whether the open file begins with the HDF4 magic.
bool isHdf4(int fd);

}  // namespace swathnote::product
