#include "product/recognise.hpp"

#include <gtest/gtest.h>

#include <set>

namespace swathnote::product {
namespace {

struct Case {
    const char* label;
    std::set<std::string, std::less<>> datasets;
    ProductKind expected;
};

TEST(recognise_test, first_marker_in_order_decides) {
    const Case cases[] = {
        {"level 1a", {"EV_250m"}, ProductKind::Level1A},
        {"geolocation", {"Geo scan quality", "Latitude"}, ProductKind::Geolocation},
        {"1 km", {"EV_1KM_RefSB"}, ProductKind::Level1B1km},
        {"500 m", {"EV_500_RefSB"}, ProductKind::Level1B500m},
        {"250 m", {"EV_250_RefSB"}, ProductKind::Level1B250m},
        {"1 km wins over 500 m", {"EV_500_RefSB", "EV_1KM_RefSB"}, ProductKind::Level1B1km},
        {"level 1a wins over all", {"EV_250_RefSB", "Geo scan quality", "EV_250m"}, ProductKind::Level1A},
        {"geolocation wins over level 1b", {"EV_1KM_RefSB", "Geo scan quality"}, ProductKind::Geolocation},
        {"case matters", {"ev_250m", "EV_250M"}, ProductKind::Unrecognised},
        {"no marker", {"Latitude", "Longitude"}, ProductKind::Unrecognised},
        {"blank matters", {"EV_250m "}, ProductKind::Unrecognised},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(kindFromDatasets([&](std::string_view name) { return c.datasets.count(name) > 0; }),
                  c.expected);
    }
}

TEST(recognise_test, profiles_name_templates_and_swaths) {
    const ProductProfile l1a = ProductProfileTable(ProductKind::Level1A);
    EXPECT_EQ(l1a.structMetadata, "");
    EXPECT_EQ(l1a.coreMetadata, "MOD01.CoreMetadata");
    EXPECT_EQ(l1a.dataVGroup, "");
    EXPECT_EQ(l1a.swathName, "");

    const ProductProfile geo = ProductProfileTable(ProductKind::Geolocation);
    EXPECT_EQ(geo.structMetadata, "MOD03.StructMetadata");
    EXPECT_EQ(geo.swathName, "MODIS_Swath_Type_GEO");

    const ProductProfile hkm = ProductProfileTable(ProductKind::Level1B500m);
    EXPECT_EQ(hkm.archiveMetadata, "MOD02HKM.ArchiveMetadata");
    EXPECT_EQ(hkm.dataVGroup, "MOD02HKM.DataVGroup");
    EXPECT_EQ(hkm.swathName, "MODIS_SWATH_Type_L1B");

    for (ProductKind rejected : {ProductKind::CannotOpen, ProductKind::Unrecognised}) {
        const ProductProfile none = ProductProfileTable(rejected);
        EXPECT_EQ(none.coreMetadata, "");
        EXPECT_EQ(none.swathName, "");
        EXPECT_FALSE(isAccepted(rejected));
    }
}

TEST(recognise_test, template_path_is_the_directory_then_the_name) {
    EXPECT_EQ(TemplateDirectory("tools/").pathOf("MOD021KM.CoreMetadata"), "tools/MOD021KM.CoreMetadata");
    EXPECT_EQ(TemplateDirectory("").pathOf("MOD03.DataVGroup"), "MOD03.DataVGroup");
}

}  // namespace
}  // namespace swathnote::product
