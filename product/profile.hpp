#pragma once
// The five accepted MODIS products and, for each, the template files and the
// swath name that the later steps use. An empty entry skips the step it feeds.

#include <array>
#include <string>
#include <string_view>

namespace swathnote::product {

enum class ProductKind : int {
    CannotOpen = 0,    // not an HDF4 file, or not readable
    Unrecognised = 1,  // opened, but none of the marking datasets is there
    Level1A = 2,       // MOD01
    Geolocation = 3,   // MOD03
    Level1B1km = 4,    // MOD021KM
    Level1B500m = 5,   // MOD02HKM
    Level1B250m = 6,   // MOD02QKM
};

inline constexpr int kKindCount = 7;

constexpr bool isAccepted(ProductKind kind) {
    return kind >= ProductKind::Level1A && kind <= ProductKind::Level1B250m;
}

struct ProductProfile {
    std::string_view structMetadata;   // template of "StructMetadata.0"
    std::string_view coreMetadata;     // template of "CoreMetadata.0"
    std::string_view archiveMetadata;  // template of "ArchiveMetadata.0"
    std::string_view dataVGroup;       // field list of "Data Fields"
    std::string_view swathName;
};

// Indexed by kind; every entry is a string, empty where a product has no such
// template or swath.
inline constexpr std::array<std::string_view, kKindCount> kStructMetadataColumn = {
    "", "", "", "MOD03.StructMetadata", "MOD021KM.StructMetadata", "MOD02HKM.StructMetadata",
    "MOD02QKM.StructMetadata"};
inline constexpr std::array<std::string_view, kKindCount> kCoreMetadataColumn = {
    "", "", "MOD01.CoreMetadata", "MOD03.CoreMetadata", "MOD021KM.CoreMetadata",
    "MOD02HKM.CoreMetadata", "MOD02QKM.CoreMetadata"};
inline constexpr std::array<std::string_view, kKindCount> kArchiveMetadataColumn = {
    "", "", "MOD01.ArchiveMetadata", "MOD03.ArchiveMetadata", "MOD021KM.ArchiveMetadata",
    "MOD02HKM.ArchiveMetadata", "MOD02QKM.ArchiveMetadata"};
inline constexpr std::array<std::string_view, kKindCount> kDataVGroupColumn = {
    "", "", "", "MOD03.DataVGroup", "MOD021KM.DataVGroup", "MOD02HKM.DataVGroup",
    "MOD02QKM.DataVGroup"};
inline constexpr std::array<std::string_view, kKindCount> kSwathNameColumn = {
    "", "", "", "MODIS_Swath_Type_GEO", "MODIS_SWATH_Type_L1B", "MODIS_SWATH_Type_L1B",
    "MODIS_SWATH_Type_L1B"};

constexpr ProductProfile ProductProfileTable(ProductKind kind) {
    const auto k = static_cast<std::size_t>(kind);
    return {kStructMetadataColumn[k], kCoreMetadataColumn[k], kArchiveMetadataColumn[k],
            kDataVGroupColumn[k], kSwathNameColumn[k]};
}

// The directory the tool was started from (see platform::directoryOf), set
// once at start; template files are looked for there.
extern std::string programDirectory;

// `programDirectory` followed directly by a template file name.
std::string templatePath(std::string_view templateName);

}  // namespace swathnote::product
