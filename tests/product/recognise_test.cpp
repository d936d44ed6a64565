/*
 * Checks how a granule is recognised by its datasets and by the satellite it claims, and what
 * follows from the answers. The first tests feed in dataset names and look up the template and
 * swath names that belong to a kind. The later ones follow a chain: the granule's name and id give
 * a Claim, the template set gives a Satellite or none, the two give a Fit, and a Fit that fails
 * replaces the product kind with one that is not accepted.
 */
#include "product/recognise.hpp"
#include "product/satellite.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>

namespace swathnote::product {
namespace {

struct Case {
    const char* label;
    // The transparent std::less<> lets count take the string_view that kindFromDatasets passes.
    // With the default comparison the call would not compile, as a string_view does not turn into
    // a std::string by itself.
    std::set<std::string, std::less<>> datasets;
    ProductKind expected;
};

TEST(recognise_test, first_marker_in_order_decides) {
    // Sets with several markers fix the order of precedence: EV_250m beats the geolocation marker,
    // which beats EV_1KM_RefSB, which beats EV_500_RefSB. Names must match exactly, so a trailing
    // blank or another case makes a marker unknown.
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
        // The datasets are reached through a predicate, so a plain set can stand in for an open
        // product file.
        EXPECT_EQ(kindFromDatasets([&](std::string_view name) { return c.datasets.count(name) > 0; }),
                  c.expected);
    }
}

TEST(recognise_test, profiles_name_templates_and_swaths) {
    // An empty name means that the kind has no such template or swath: Level 1A has core metadata
    // but no structure metadata, data group or swath.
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

    // Rejected kinds can still be looked up, and give empty names rather than an error.
    for (ProductKind rejected : {ProductKind::CannotOpen, ProductKind::Unrecognised}) {
        const ProductProfile none = ProductProfileTable(rejected);
        EXPECT_EQ(none.coreMetadata, "");
        EXPECT_EQ(none.swathName, "");
        EXPECT_FALSE(isAccepted(rejected));
    }
}

TEST(recognise_test, template_path_is_the_directory_then_the_name) {
    // The two parts are joined as they are. The directory must bring its own final slash, the form
    // directoryOf returns, and an empty one leaves the bare name.
    EXPECT_EQ(TemplateDirectory("tools/").pathOf("MOD021KM.CoreMetadata"), "tools/MOD021KM.CoreMetadata");
    EXPECT_EQ(TemplateDirectory("").pathOf("MOD03.DataVGroup"), "MOD03.DataVGroup");
}

TEST(satellite_test, a_granule_claims_a_satellite_by_its_name_or_its_local_granule_id) {
    struct ClaimCase {
        const char* path;
        const char* id;
        Claim expected;
    };
    // Either source is enough for a claim, and two that differ give Both. For dir/MYD021KM.hdf
    // with the id MOD021KM.hdf, the part after the last slash says Aqua and the id says Terra. The
    // prefix counts at the very start only, so a leading blank or L1B. hides it.
    const ClaimCase cases[] = {
        {"MOD021KM.A2026349.1200.061.2026349131502.hdf", "MOD021KM.A2026349.1200.061.2026349131502.hdf", Claim::Terra},
        {"/data/MYD03.A2026349.1200.061.hdf", "", Claim::Aqua},
        {"granule.hdf", "MYD02QKM.A2026349.1200.061.hdf", Claim::Aqua},
        {"granule.hdf", "MOD01.A2026349.1200.061.hdf", Claim::Terra},
        {"MYD021KM.hdf", "station granule 7", Claim::Aqua},
        {"MOD021KM.hdf", "MYD021KM.hdf", Claim::Both},
        {"dir/MYD021KM.hdf", "MOD021KM.hdf", Claim::Both},
        {"granule.hdf", "", Claim::Neither},
        {"", "", Claim::Neither},
        {"MYD/MOD/granule.hdf", "", Claim::Neither},  // the directories are not the name
        {"MOD021KM.hdf/", "", Claim::Neither},          // no file name at all
        {"./MOD", "", Claim::Terra},                    // the prefix is enough
        {"MO", "MY", Claim::Neither},
        {"myd021km.hdf", "mod021km.hdf", Claim::Neither},  // upper case, as MODIS writes them
        {" MYD021KM.hdf", " MOD021KM", Claim::Neither},
        {"L1B.MYD021KM.hdf", "x MOD", Claim::Neither},
    };
    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + c.id);
        EXPECT_EQ(claimOf(c.path, c.id), c.expected);
    }
}

TEST(satellite_test, a_run_fits_a_claim_of_its_own_satellite_or_none) {
    struct FitCase {
        Claim claim;
        std::optional<Satellite> own;
        Fit expected;
    };
    const FitCase cases[] = {
        {Claim::Neither, Satellite::Terra, Fit::Fits},
        {Claim::Neither, Satellite::Aqua, Fit::Fits},
        {Claim::Terra, Satellite::Terra, Fit::Fits},
        {Claim::Aqua, Satellite::Aqua, Fit::Fits},
        {Claim::Aqua, Satellite::Terra, Fit::OtherSatellite},
        {Claim::Terra, Satellite::Aqua, Fit::OtherSatellite},
        {Claim::Both, Satellite::Terra, Fit::Contradicts},
        {Claim::Both, Satellite::Aqua, Fit::Contradicts},
        // A set that names no platform writes none: every granule fits it.
        {Claim::Terra, std::nullopt, Fit::Fits},
        {Claim::Aqua, std::nullopt, Fit::Fits},
        {Claim::Both, std::nullopt, Fit::Fits},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.claim));
        EXPECT_EQ(fitOf(c.claim, c.own), c.expected);
    }
    // A fit leaves the kind as it was. Either failure replaces it whatever the product was, and
    // isAccepted then turns the granule away.
    EXPECT_EQ(kindFor(ProductKind::Level1B500m, Fit::Fits), ProductKind::Level1B500m);
    EXPECT_EQ(kindFor(ProductKind::Level1B500m, Fit::OtherSatellite), ProductKind::OtherSatellite);
    EXPECT_EQ(kindFor(ProductKind::Level1A, Fit::Contradicts), ProductKind::SatellitesDisagree);
    EXPECT_FALSE(isAccepted(ProductKind::OtherSatellite));
    EXPECT_FALSE(isAccepted(ProductKind::SatellitesDisagree));
}

TEST(satellite_test, the_platform_is_the_value_of_the_platform_object) {
    // The value comes with its own quotes, so a case controls the text after the equals sign
    // completely. The indents and padding here, and their absence in the CR LF case, show that
    // blanks around the keywords do not matter.
    const auto object = [](const std::string& value) {
        return "  OBJECT                 = ASSOCIATEDPLATFORMSHORTNAME\n"
               "    CLASS                = \"1\"\n"
               "    NUM_VAL              = 1\n"
               "    VALUE                = " + value + "\n"
               "  END_OBJECT             = ASSOCIATEDPLATFORMSHORTNAME\n";
    };
    struct PlatformCase {
        const char* label;
        std::string text;
        std::optional<Satellite> expected;
    };
    // A value counts between the OBJECT line of the platform and its END_OBJECT, and only when it
    // is exactly Terra or Aqua. A placeholder not yet filled in therefore names no platform, as
    // does a value that follows the object's end.
    const PlatformCase cases[] = {
        {"Terra", object("\"Terra\""), Satellite::Terra},
        {"Aqua", object("\"Aqua\""), Satellite::Aqua},
        {"CR LF lines", "OBJECT = ASSOCIATEDPLATFORMSHORTNAME\r\nVALUE = \"Aqua\"\r\n", Satellite::Aqua},
        {"after other objects", "OBJECT = SHORTNAME\nVALUE = \"MOD021KM\"\nEND_OBJECT = SHORTNAME\n" +
                                    object("\"Aqua\""), Satellite::Aqua},
        {"a placeholder", object("\"$(Platform)\""), std::nullopt},
        {"another platform", object("\"Suomi-NPP\""), std::nullopt},
        {"case matters", object("\"AQUA\""), std::nullopt},
        {"a value of another object", "OBJECT = SENSOR\nVALUE = \"Aqua\"\nEND_OBJECT = SENSOR\n", std::nullopt},
        {"the value after the object's end",
         "OBJECT = ASSOCIATEDPLATFORMSHORTNAME\nEND_OBJECT = ASSOCIATEDPLATFORMSHORTNAME\nVALUE = \"Aqua\"\n",
         std::nullopt},
        {"the test set", "CORE MOD021KM scans=$(Number of Scans)\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const PlatformCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(platformOf(c.text), c.expected);
    }
}

TEST(satellite_test, a_set_writes_for_the_platform_its_first_naming_core_template_names) {
    // The process id keeps test processes that run at the same time apart. The final slash is
    // needed because file names are appended directly.
    const std::string dir = ::testing::TempDir() + "satellite_set_" + std::to_string(getpid()) + "/";
    // mkdir fails on a directory that is already there, so the test starts from an empty one or
    // stops.
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const auto write = [&dir](const std::string& name, const std::string& text) {
        std::FILE* f = std::fopen((dir + name).c_str(), "wb");
        // A fatal assertion inside the lambda leaves the lambda only; the test itself goes on.
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    const auto platform = [](const char* value) {
        return std::string("OBJECT = ASSOCIATEDPLATFORMSHORTNAME\nVALUE = \"") + value +
               "\"\nEND_OBJECT = ASSOCIATEDPLATFORMSHORTNAME\n";
    };
    EXPECT_EQ(satelliteOfSet(dir), std::nullopt);  // no template at all
    write("MOD01.CoreMetadata", "CORE MOD01\n");
    EXPECT_EQ(satelliteOfSet(dir), std::nullopt);  // one that names no platform
    write("MOD03.CoreMetadata", platform("Aqua"));
    // By name MOD02QKM sorts before MOD03, so the Aqua expected below cannot come from an
    // alphabetical search.
    write("MOD02QKM.CoreMetadata", platform("Terra"));
    EXPECT_EQ(satelliteOfSet(dir), Satellite::Aqua);  // the first, in the table's order, that names one
    std::remove((dir + "MOD03.CoreMetadata").c_str());
    // MOD01 is still there but names no platform, so the search passes over it and reaches
    // MOD02QKM.
    EXPECT_EQ(satelliteOfSet(dir), Satellite::Terra);
    // rmdir removes empty directories only, so the remaining templates go first.
    for (const char* name : {"MOD01.CoreMetadata", "MOD02QKM.CoreMetadata"}) std::remove((dir + name).c_str());
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace swathnote::product
