#include "product/recognise.hpp"

#include "hdf/scoped_id.hpp"
#include "product/satellite.hpp"

namespace swathnote::product {

ProductKind kindFromDatasets(const std::function<bool(std::string_view)>& holdsDataset) {
    for (const Marker& marker : kMarkers) {
        if (holdsDataset(marker.dataset)) return marker.kind;
    }
    return ProductKind::Unrecognised;
}

ProductKind recogniseProduct(const std::string& path, std::optional<Satellite> own) {
    if (Hishdf(path.c_str()) != TRUE) return ProductKind::CannotOpen;
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    if (!sd.valid()) return ProductKind::CannotOpen;
    const ProductKind kind = kindFromDatasets([&sd](std::string_view name) {
        return SDnametoindex(sd.id(), std::string(name).c_str()) != hdf::kFail;
    });
    if (!own || !isAccepted(kind)) return kind;
    return kindFor(kind, fitOf(claimOf(path, localGranuleId(sd.id())), own));
}

}  // namespace swathnote::product
