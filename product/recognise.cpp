#include "product/recognise.hpp"

#include "hdf/scoped_id.hpp"

namespace swathnote::product {

ProductKind kindFromDatasets(const std::function<bool(std::string_view)>& holdsDataset) {
    for (const Marker& marker : kMarkers) {
        if (holdsDataset(marker.dataset)) return marker.kind;
    }
    return ProductKind::Unrecognised;
}

ProductKind recogniseProduct(const std::string& path) {
    if (Hishdf(path.c_str()) != TRUE) return ProductKind::CannotOpen;
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    if (!sd.valid()) return ProductKind::CannotOpen;
    return kindFromDatasets([&sd](std::string_view name) {
        return SDnametoindex(sd.id(), std::string(name).c_str()) != hdf::kFail;
    });
}

}  // namespace swathnote::product
