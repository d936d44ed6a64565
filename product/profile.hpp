#pragma once
// The five accepted MODIS products and, for each, the template files and the
// swath name that the later steps use. An empty entry skips the step it feeds.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace swathnote::product {

enum class ProductKind : int {
    CannotOpen = 0,    // not an HDF4 file, or not readable
    Unrecognised = 1,  // opened, but none of the marking datasets is there
    Level1A = 2,       // MOD01
    Geolocation = 3,   // MOD03
    Level1B1km = 4,    // MOD021KM
    Level1B500m = 5,   // MOD02HKM
    Level1B250m = 6,   // MOD02QKM
    // An accepted product that says it belongs to the other satellite than
    // the run writes for, or to both (product/satellite.hpp); not converted.
    OtherSatellite = 7,
    SatellitesDisagree = 8,
};

inline constexpr int kKindCount = 9;

constexpr bool isAccepted(ProductKind kind) {
    return kind >= ProductKind::Level1A && kind <= ProductKind::Level1B250m;
}

// Which of the four templates a product has; each is named after the
// product's short name ("MOD03.StructMetadata", "MOD03.DataVGroup", ...).
enum Templates : unsigned {
    kStruct = 1u << 0,     // <short>.StructMetadata, written as "StructMetadata.0"
    kCore = 1u << 1,       // <short>.CoreMetadata, written as "CoreMetadata.0"
    kArchive = 1u << 2,    // <short>.ArchiveMetadata, written as "ArchiveMetadata.0"
    kFieldList = 1u << 3,  // <short>.DataVGroup, the datasets of "Data Fields"
    kAllTemplates = kStruct | kCore | kArchive | kFieldList,
};

struct ProductRow {
    ProductKind kind;
    std::string_view shortName;
    std::string_view swathName;  // empty: no swath is built
    unsigned templates;
};

// One row a product; the kinds that are not accepted have none.
inline constexpr ProductRow kProductRows[] = {
    {ProductKind::Level1A, "MOD01", "", kCore | kArchive},
    {ProductKind::Geolocation, "MOD03", "MODIS_Swath_Type_GEO", kAllTemplates},
    {ProductKind::Level1B1km, "MOD021KM", "MODIS_SWATH_Type_L1B", kAllTemplates},
    {ProductKind::Level1B500m, "MOD02HKM", "MODIS_SWATH_Type_L1B", kAllTemplates},
    {ProductKind::Level1B250m, "MOD02QKM", "MODIS_SWATH_Type_L1B", kAllTemplates},
};

// The template file names and the swath name of one kind; every entry is a
// string, empty where the product has no such template or swath.
struct ProductProfile {
    std::string structMetadata;   // template of "StructMetadata.0"
    std::string coreMetadata;     // template of "CoreMetadata.0"
    std::string archiveMetadata;  // template of "ArchiveMetadata.0"
    std::string dataVGroup;       // field list of "Data Fields"
    std::string swathName;
};

ProductProfile ProductProfileTable(ProductKind kind);

// The two MODIS satellites, whose template sets the tool ships.
enum class Satellite : char { Terra, Aqua };

// The directory the templates are read from, made once from the path the
// tool was started by (see platform::directoryOf), and the satellite whose
// metadata they hold (see satelliteOfSet), nullopt for a set that names none.
class TemplateDirectory {
  public:
    explicit TemplateDirectory(std::string directory, std::optional<Satellite> satellite = std::nullopt)
        : directory_(std::move(directory)), satellite_(satellite) {}

    // The directory followed directly by the template's file name.
    std::string pathOf(std::string_view templateName) const {
        return directory_ + std::string(templateName);
    }
    std::optional<Satellite> satellite() const { return satellite_; }
    const std::string& directory() const { return directory_; }

  private:
    std::string directory_;
    std::optional<Satellite> satellite_;
};

}  // namespace swathnote::product
