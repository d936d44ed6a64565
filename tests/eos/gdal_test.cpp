// A converted product as GDAL's HDF4 driver sees it (through gdalinfo and
// gdallocationinfo, as a user runs them): the swath's subdatasets, the ECS
// metadata items, and a Level-1B band with its geolocation.

#include "tests/eos/swath_products.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace swathnote::testing {
namespace {

using GdalTest = ShippedTemplatesTest;

// Standard output, standard error and the exit code come back separately in the ToolRun, and the
// tests check all three.
ToolRun gdal(const char* program, const std::vector<std::string>& args) {
    ToolOptions options;
    options.binary = program;
    // No .aux.xml files beside the product.
    options.environment = {{"GDAL_PAM_ENABLED", "NO"}};
    return runTool(options, args);
}

// "key=value" lines of gdalinfo, by section ("Metadata", "Subdatasets",
// "Geolocation", ...), in order.
using Items = std::vector<std::pair<std::string, std::string>>;

// Works as a small state machine over the lines: an unindented line ending in ':' opens a section,
// a line indented by exactly two spaces and holding '=' is an item of the open section, and deeper
// indented lines are skipped without closing it. A section name that appears twice collects its
// items in one list.
std::map<std::string, Items> sections(const std::string& output) {
    std::map<std::string, Items> found;
    std::istringstream lines(output);
    std::string section;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ' && line.back() == ':') {
            section = line.substr(0, line.size() - 1);
        } else if (line.rfind("  ", 0) == 0 && line[2] != ' ' && line.find('=') != std::string::npos) {
            // The first '=' splits the line, so a value may itself contain '='. For "
            // LINE_STEP=10", eq is 11, the key is the 9 characters from column 2, and the value is
            // "10".
            const std::size_t eq = line.find('=');
            found[section].emplace_back(line.substr(2, eq - 2), line.substr(eq + 1));
        } else if (!line.empty() && line[0] != ' ') {
            // An unindented line that is no header ends the section, so later items land under the
            // empty name instead of being credited to the previous section. Blank lines leave the
            // section open.
            section.clear();
        }
    }
    return found;
}

// The values of `key` in the items (GDAL may list a key more than once).
std::vector<std::string> valuesOf(const Items& items, const std::string& key) {
    // Returning all matches lets a comparison with a one-element list fail both when the key is
    // missing and when it is repeated.
    std::vector<std::string> values;
    for (const auto& [k, v] : items)
        if (k == key) values.push_back(v);
    return values;
}

// The wording must match the bracketed type in GDAL's subdataset descriptions exactly. A type not
// listed here yields "type N", which puts the number into the message of a failed comparison.
std::string gdalTypeName(int32 type) {
    switch (type) {
    case DFNT_INT8: return "8-bit integer";
    case DFNT_UINT8: return "8-bit unsigned integer";
    case DFNT_INT16: return "16-bit integer";
    case DFNT_UINT16: return "16-bit unsigned integer";
    default: return "type " + std::to_string(type);
    }
}

// A double attribute of the fixture as the templates render it.
std::string float64Text(const fixture::Product& product, const std::string& name) {
    const fixture::Attribute* a = fixture::findGlobal(product, name);
    // The type and count are checked before the copy below, which takes a fixed eight bytes. A
    // missing or different attribute gives a placeholder naming it, so the caller's comparison
    // fails with a readable text instead of dereferencing null.
    if (a == nullptr || a->type != DFNT_FLOAT64 || a->count != 1) return "<no " + name + ">";
    float64 v = 0;
    std::memcpy(&v, a->bytes.data(), sizeof v);
    char text[64];
    // Six decimals are part of the expected text, because the tests compare strings and not
    // numbers: 12.5 must appear as "12.500000".
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// As in float64Text, an absent attribute or one of another type becomes a "<no ...>" placeholder
// that shows up in the failed comparison.
std::string textOf(const fixture::Product& product, const std::string& name) {
    const fixture::Attribute* a = fixture::findGlobal(product, name);
    return a != nullptr && a->type == DFNT_CHAR8 ? a->bytes : "<no " + name + ">";
}

// The subdatasets gdalinfo lists for the swath of a product: one per data
// field of rank 2 or more, with its extents and type.
Items expectedSubdatasets(const SwathLayout& swath, const std::string& path) {
    Items expected;
    for (const SwathField& f : swath.data) {
        if (f.dims.size() < 2) continue;
        // Two items are stored per subdataset, so half the list size plus one is the next number:
        // after two fields the size is 4 and the next is 3. Counting what was emitted means that
        // skipped rank 1 fields leave no gap in the numbering.
        const std::string n = std::to_string(expected.size() / 2 + 1);
        std::string size;
        // Extents are joined in dimension order, so {2, 20, 30} becomes "2x20x30".
        for (int32 extent : swath.extents(f)) size += (size.empty() ? "" : "x") + std::to_string(extent);
        // NAME goes in before DESC, field by field in layout order, because the tests compare the
        // whole list including its order.
        expected.emplace_back("SUBDATASET_" + n + "_NAME",
                              "HDF4_EOS:EOS_SWATH:\"" + path + "\":" + swath.name + ":" + f.name);
        expected.emplace_back("SUBDATASET_" + n + "_DESC",
                              "[" + size + "] " + f.name + " " + swath.name + " (" + gdalTypeName(f.type) + ")");
    }
    return expected;
}

// Expected values come from the fixture product and the swath layout, not from the converted file,
// so the output of gdalinfo is held against an independent source.
TEST_F(GdalTest, gdalinfo_lists_the_swath_subdatasets_and_the_ecs_items) {
    for (int kind : kAllKinds) {
        for (int nscans : {2, 3}) {
            SCOPED_TRACE(std::string(shortName(kind)) + " scans " + std::to_string(nscans));
            const SwathLayout swath = swathLayout(kind, nscans);
            const fixture::Product product = fixture::productOf(kind, nscans);
            const std::string path = convertedProduct(kind, nscans);
            const ToolRun info = gdal(GDALINFO, {path});
            // ASSERT leaves the whole test body, so a failure here also skips the remaining kinds
            // and scan counts. The EXPECT checks let the loops go on.
            ASSERT_EQ(info.exit_code, 0) << info.errors;
            EXPECT_EQ(info.errors, "");
            auto found = sections(info.output);

            if (kind == fixture::kMod01) {
                // No swath: GDAL falls back to the plain datasets.
                EXPECT_EQ(info.output.find("HDF4_EOS:"), std::string::npos);
            } else {
                // Indexing the map creates an empty list for a section gdalinfo did not print, so
                // a missing section fails the comparison instead of throwing. This is why found is
                // not const.
                EXPECT_EQ(found["Subdatasets"], expectedSubdatasets(swath, path));
            }

            const Items& metadata = found["Metadata"];
            using Values = std::vector<std::string>;
            EXPECT_EQ(valuesOf(metadata, "SHORTNAME"), Values{shortName(kind)});
            EXPECT_EQ(valuesOf(metadata, "RANGEBEGINNINGDATE"), Values{textOf(product, "Range Beginning Date")});
            EXPECT_EQ(valuesOf(metadata, "RANGEENDINGTIME"), Values{textOf(product, "Range Ending Time")});
            EXPECT_EQ(valuesOf(metadata, "ASSOCIATEDPLATFORMSHORTNAME.1"), Values{"Terra"});
            for (const char* side : {"NORTH", "SOUTH", "EAST", "WEST"}) {
                SCOPED_TRACE(side);
                std::string attribute = std::string(side) + " Bounding Coordinate";
                // Lowercasing from index 1 keeps the capital, turning "NORTH" into "North" for the
                // fixture's attribute name, while the metadata key uses the uppercase form
                // unchanged.
                for (std::size_t i = 1; i < std::strlen(side); ++i) attribute[i] = static_cast<char>(std::tolower(side[i]));
                EXPECT_EQ(valuesOf(metadata, std::string(side) + "BOUNDINGCOORDINATE"),
                          Values{float64Text(product, attribute)});
            }
        }
    }
}

TEST_F(GdalTest, level1b_band_opens_with_its_geolocation_and_values) {
    struct Case {
        int kind;
        const char* field;
    };
    const Case cases[] = {{fixture::kMod021km, "EV_1KM_RefSB"},
                          {fixture::kMod02hkm, "EV_500_RefSB"},
                          {fixture::kMod02qkm, "EV_250_RefSB"}};
    for (const Case& c : cases) {
        for (int nscans : {2, 3}) {
            SCOPED_TRACE(std::string(shortName(c.kind)) + " scans " + std::to_string(nscans));
            const SwathLayout swath = swathLayout(c.kind, nscans);
            // Latitude written and Longitude left unwritten, reading as its fill
            // value, tell the two apart.
            const std::string path = convertedProduct(c.kind, nscans, {"Latitude", c.field});
            fixture::Product product = fixture::productOf(c.kind, nscans);
            // Zero doubles as the mark for "no _FillValue found". The assertion after the loop
            // stops the test in that case, since the longitude checks further down would then
            // compare against a meaningless number.
            float32 longitude_fill = 0;
            for (const fixture::Attribute& a : fixture::find(product, "Longitude")->attributes)
                if (a.name == "_FillValue") std::memcpy(&longitude_fill, a.bytes.data(), sizeof longitude_fill);
            ASSERT_NE(longitude_fill, 0.0f);
            const SwathField* field = nullptr;
            for (const SwathField& f : swath.data)
                if (f.name == c.field) field = &f;
            ASSERT_NE(field, nullptr);
            const std::vector<int32> extents = swath.extents(*field);  // bands, lines, pixels
            const SwathMap* line_map = nullptr;
            const SwathMap* pixel_map = nullptr;
            // A map links a geolocation dimension to a data dimension, so the maps for lines and
            // pixels are picked by the names of the field's second and third dimensions. The first
            // one, the bands, needs no map.
            for (const SwathMap& m : swath.maps) {
                if (m.data == field->dims[1]) line_map = &m;
                if (m.data == field->dims[2]) pixel_map = &m;
            }
            ASSERT_NE(line_map, nullptr);
            ASSERT_NE(pixel_map, nullptr);

            const std::string subdataset = "HDF4_EOS:EOS_SWATH:\"" + path + "\":" + swath.name + ":" + c.field;
            const ToolRun info = gdal(GDALINFO, {subdataset});
            ASSERT_EQ(info.exit_code, 0) << info.errors;
            EXPECT_EQ(info.errors, "");
            EXPECT_EQ(info.output.find("ERROR"), std::string::npos);
            // gdalinfo prints width before height, the reverse of the dataset's dimension order.
            // The newlines on both sides keep a longer number from matching.
            EXPECT_NE(info.output.find("\nSize is " + std::to_string(extents[2]) + ", " + std::to_string(extents[1]) +
                                       "\n"),
                      std::string::npos);
            // Finding the last band and not finding the one after it pins the band count. The
            // trailing space matters: without it, "Band 1" would also match "Band 15".
            EXPECT_NE(info.output.find("\nBand " + std::to_string(extents[0]) + " "), std::string::npos);
            EXPECT_EQ(info.output.find("\nBand " + std::to_string(extents[0] + 1) + " "), std::string::npos);

            auto found = sections(info.output);
            // The dataset's own attributes and the product's ECS items, as
            // readers pick the bands and the product kind from them.
            std::string band_names = "<none>";
            for (const fixture::Attribute& a : fixture::find(product, c.field)->attributes)
                if (a.name == "band_names") band_names = a.bytes;
            EXPECT_EQ(band_names.find(' '), std::string::npos);
            EXPECT_EQ(valuesOf(found["Metadata"], "band_names"), std::vector<std::string>{band_names});
            EXPECT_EQ(valuesOf(found["Metadata"], "SHORTNAME"), std::vector<std::string>{shortName(c.kind)});

            const Items& geolocation = found["Geolocation"];
            // The geolocation datasets are named with the EOS_SWATH_GEOL prefix, unlike the
            // EOS_SWATH of the band itself.
            const std::string geol = "HDF4_EOS:EOS_SWATH_GEOL:\"" + path + "\":" + swath.name + ":";
            using Values = std::vector<std::string>;
            EXPECT_EQ(valuesOf(geolocation, "X_DATASET"), Values{geol + "Longitude"});
            EXPECT_EQ(valuesOf(geolocation, "Y_DATASET"), Values{geol + "Latitude"});
            EXPECT_EQ(valuesOf(geolocation, "PIXEL_OFFSET"), Values{std::to_string(pixel_map->offset)});
            EXPECT_EQ(valuesOf(geolocation, "PIXEL_STEP"), Values{std::to_string(pixel_map->increment)});
            EXPECT_EQ(valuesOf(geolocation, "LINE_OFFSET"), Values{std::to_string(line_map->offset)});
            EXPECT_EQ(valuesOf(geolocation, "LINE_STEP"), Values{std::to_string(line_map->increment)});
            // Must be an ASSERT, because the next line reads element 0.
            ASSERT_EQ(valuesOf(geolocation, "SRS").size(), 1u);
            EXPECT_NE(valuesOf(geolocation, "SRS")[0].find("WGS 84"), std::string::npos);

            // Every control point sits on a geolocation sample through the maps
            // and carries that sample's latitude and the longitude fill value.
            const int32 geo_columns = swath.sizeOf(pixel_map->geo);
            std::istringstream lines(info.output);
            int gcps = 0;
            for (std::string line; std::getline(lines, line);) {
                double pixel = 0, row_line = 0, x = 0, y = 0;
                // Only control point lines yield all four numbers; other lines convert fewer and
                // are skipped.
                if (std::sscanf(line.c_str(), " (%lf,%lf) -> (%lf,%lf,", &pixel, &row_line, &x, &y) != 4) continue;
                ++gcps;
                // Inverts the map, data = offset + increment * geo, after taking off the half
                // pixel that places a control point at the pixel's centre. With offset 2 and
                // increment 5, pixel 12.5 gives column (12.5 - 0.5 - 2) / 5 = 2.
                const double column = (pixel - 0.5 - pixel_map->offset) / pixel_map->increment;
                const double row = (row_line - 0.5 - line_map->offset) / line_map->increment;
                const auto flat = static_cast<int64_t>(row * geo_columns + column);
                // The comparison is exact, so the printed number must parse back to the very fill
                // value. Swapped latitude and longitude would fail here and on the next line.
                EXPECT_EQ(x, longitude_fill) << line;
                EXPECT_EQ(y, fixture::patternValue(DFNT_FLOAT32, flat)) << line;
            }
            // Without this, output holding no control points would pass, as the loop would have
            // checked nothing.
            EXPECT_GT(gcps, 0);

            // The band values at one pixel, every band.
            const int32 x = extents[2] / 2 + 1;
            // The point lies off the centre and away from the edges' first samples, which makes a
            // wrong row length or exchanged axes likely to show. It needs at least three pixels
            // and two lines to stay in range.
            const int32 y = extents[1] - 2;
            const ToolRun at = gdal(GDALLOCATIONINFO, {"-valonly", subdataset, std::to_string(x), std::to_string(y)});
            ASSERT_EQ(at.exit_code, 0) << at.errors;
            std::string expected;
            for (int32 band = 0; band < extents[0]; ++band) {
                // Samples are numbered band by band, then line by line. With extents {2, 20, 30},
                // x 16 and y 18, band 1 gives (20 + 18) * 30 + 16 = 1156. Widening band first
                // keeps the whole product in 64 bits.
                const int64_t flat = (static_cast<int64_t>(band) * extents[1] + y) * extents[2] + x;
                // The cast to int makes the text plain digits, one line per band, as -valonly
                // prints them.
                expected += std::to_string(static_cast<int>(fixture::patternValue(DFNT_UINT16, flat))) + "\n";
            }
            EXPECT_EQ(at.output, expected);
        }
    }
}

using AquaGdalTest = AquaEntryTest;

// The layout comes from the same swathLayout call as in the Terra test, while the metadata is
// expected from aquaProduct: the structure must stay the same and only the items differ.
TEST_F(AquaGdalTest, gdalinfo_shows_the_aqua_items_and_the_same_swath) {
    SCOPED_TRACE(aquaCommand());
    for (int kind : kAllKinds) {
        SCOPED_TRACE(ecsShortName(kind, kAqua));
        const SwathLayout swath = swathLayout(kind, 2);
        const fixture::Product product = aquaProduct(kind, 2);
        const std::string path = convertedProduct(kind, 2);
        const ToolRun info = gdal(GDALINFO, {path});
        ASSERT_EQ(info.exit_code, 0) << info.errors;
        EXPECT_EQ(info.errors, "");
        auto found = sections(info.output);
        if (kind == fixture::kMod01) {
            EXPECT_EQ(info.output.find("HDF4_EOS:"), std::string::npos);
        } else {
            EXPECT_EQ(found["Subdatasets"], expectedSubdatasets(swath, path));
        }
        const Items& metadata = found["Metadata"];
        using Values = std::vector<std::string>;
        EXPECT_EQ(valuesOf(metadata, "SHORTNAME"), Values{ecsShortName(kind, kAqua)});
        EXPECT_EQ(valuesOf(metadata, "ASSOCIATEDPLATFORMSHORTNAME.1"), Values{"Aqua"});
        ASSERT_EQ(valuesOf(metadata, "LONGNAME").size(), 1u);
        // rfind with position 0 is a prefix test, so the remainder of the long name is left
        // unchecked.
        EXPECT_EQ(valuesOf(metadata, "LONGNAME")[0].rfind("MODIS/Aqua ", 0), 0u) << valuesOf(metadata, "LONGNAME")[0];
        EXPECT_EQ(valuesOf(metadata, "LOCALGRANULEID"), Values{textOf(product, "Local Granule ID")});
        EXPECT_EQ(valuesOf(metadata, "RANGEBEGINNINGDATE"), Values{textOf(product, "Range Beginning Date")});
    }
}

TEST_F(AquaGdalTest, aqua_level1b_band_has_its_geolocation_in_wgs84) {
    // GDAL gives the control points of a swath a spatial reference only when
    // SHORTNAME names a Level-1B product (MOD02... or MYD02...).
    SCOPED_TRACE(aquaCommand());
    const std::pair<int, const char*> bands[] = {{fixture::kMod021km, "EV_1KM_RefSB"},
                                                 {fixture::kMod02hkm, "EV_500_RefSB"},
                                                 {fixture::kMod02qkm, "EV_250_RefSB"}};
    for (const auto& [kind, field] : bands) {
        SCOPED_TRACE(ecsShortName(kind, kAqua));
        // Both coordinates are written here, unlike in the Terra band test, since this test looks
        // at the spatial reference and not at control point values.
        const std::string path = convertedProduct(kind, 2, {"Latitude", "Longitude", field});
        const SwathLayout swath = swathLayout(kind, 2);
        const ToolRun info = gdal(GDALINFO, {"HDF4_EOS:EOS_SWATH:\"" + path + "\":" + swath.name + ":" + field});
        ASSERT_EQ(info.exit_code, 0) << info.errors;
        EXPECT_EQ(info.errors, "");
        auto found = sections(info.output);
        EXPECT_EQ(valuesOf(found["Metadata"], "SHORTNAME"), std::vector<std::string>{ecsShortName(kind, kAqua)});
        const std::vector<std::string> srs = valuesOf(found["Geolocation"], "SRS");
        // Exactly one SRS item is required before element 0 is read.
        ASSERT_EQ(srs.size(), 1u);
        EXPECT_NE(srs[0].find("WGS 84"), std::string::npos) << srs[0];
    }
}

}  // namespace
}  // namespace swathnote::testing
