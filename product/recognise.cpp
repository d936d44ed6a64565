#include "product/recognise.hpp"

#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "product/satellite.hpp"

namespace swathnote::product {

ProductKind kindFromDatasets(const std::function<bool(std::string_view)>& holdsDataset) {
    for (const Marker& marker : kMarkers) {
        if (holdsDataset(marker.dataset)) return marker.kind;
    }
    return ProductKind::Unrecognised;
}

ProductKind recogniseProduct(const hdf::ProductFile& product, std::optional<Satellite> own) {
    if (!product.valid()) return ProductKind::CannotOpen;
    const ProductKind kind = kindFromDatasets([&product](std::string_view name) {
        return SDnametoindex(product.sd(), std::string(name).c_str()) != hdf::kFail;
    });
    if (!own || !isAccepted(kind)) return kind;
    return kindFor(kind, fitOf(claimOf(product.path(), localGranuleId(product.sd())), own));
}

bool isHdf4(int fd) {
    constexpr unsigned char kMagic[4] = {0x0e, 0x03, 0x13, 0x01};
    unsigned char magic[4] = {};
    return pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
           std::equal(std::begin(magic), std::end(magic), std::begin(kMagic));
}

}  // namespace swathnote::product
