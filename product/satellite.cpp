#include "product/satellite.hpp"

#include "platform/text_file.hpp"

namespace swathnote::product {

namespace {

std::string_view lastComponent(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<Satellite> satelliteOfName(std::string_view name) {
    if (name.substr(0, 3) == "MOD") return Satellite::Terra;
    if (name.substr(0, 3) == "MYD") return Satellite::Aqua;
    return std::nullopt;
}

Claim claimOf(std::string_view path, std::string_view localGranuleId) {
    const auto byName = satelliteOfName(lastComponent(path));
    const auto byId = satelliteOfName(localGranuleId);
    if (byName && byId && *byName != *byId) return Claim::Both;
    const auto said = byName ? byName : byId;
    if (!said) return Claim::Neither;
    return *said == Satellite::Terra ? Claim::Terra : Claim::Aqua;
}

Fit fitOf(Claim claim, std::optional<Satellite> own) {
    if (!own || claim == Claim::Neither) return Fit::Fits;
    if (claim == Claim::Both) return Fit::Contradicts;
    const Satellite said = claim == Claim::Terra ? Satellite::Terra : Satellite::Aqua;
    return said == *own ? Fit::Fits : Fit::OtherSatellite;
}

ProductKind kindFor(ProductKind kind, Fit fit) {
    switch (fit) {
        case Fit::Fits:
            return kind;
        case Fit::OtherSatellite:
            return ProductKind::OtherSatellite;
        case Fit::Contradicts:
            return ProductKind::SatellitesDisagree;
    }
    return kind;
}

std::optional<Satellite> platformOf(std::string_view coreMetadata) {
    constexpr std::string_view kObject = "ASSOCIATEDPLATFORMSHORTNAME";
    // Only a line that names the object opens it: the lines before the
    // first that does are not read.
    const auto named = coreMetadata.find(kObject);
    if (named == std::string_view::npos) return std::nullopt;
    const auto line_start = coreMetadata.rfind('\n', named);
    coreMetadata.remove_prefix(line_start == std::string_view::npos ? 0 : line_start + 1);
    bool inside = false;
    while (!coreMetadata.empty()) {
        const auto end = coreMetadata.find('\n');
        const std::string_view line = coreMetadata.substr(0, end);
        coreMetadata = end == std::string_view::npos ? std::string_view{} : coreMetadata.substr(end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (key == "OBJECT" || key == "END_OBJECT") {
            inside = key == "OBJECT" && value == kObject;
        } else if (inside && key == "VALUE") {
            if (value == "\"Terra\"") return Satellite::Terra;
            if (value == "\"Aqua\"") return Satellite::Aqua;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<Satellite> satelliteOfSet(const std::string& directory) {
    for (const ProductRow& row : kProductRows) {
        if ((row.templates & kCore) == 0) continue;
        const auto text = platform::readTextFile(directory + std::string(row.shortName) + ".CoreMetadata");
        if (!text) continue;
        if (const auto satellite = platformOf(*text)) return satellite;
    }
    return std::nullopt;
}

}  // namespace swathnote::product
