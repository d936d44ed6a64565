// The demo's granule (tests/fixture/scene.hpp), converted with the shipped
// templates and put on a map by scripts/quicklook as `make demo` does: the
// geolocation GDAL derives from the swath must put the pixels where the
// granule says it lies.

#include "tests/eos/swath_products.hpp"
#include "tests/fixture/pass.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace swathnote::testing {
namespace {

constexpr int kScans = 203;
constexpr uint16_t kNoData = 65535;  // the band's _FillValue, which gdalwarp keeps

// A north-up latitude/longitude raster of one band.
struct Raster {
    int width = 0, height = 0;
    double west = 0, north = 0, dx = 0, dy = 0;  // origin and pixel size (dy < 0)
    std::vector<uint16_t> values;                 // row-major from the north-west

    uint16_t at(int column, int row) const { return values[static_cast<std::size_t>(row) * width + column]; }
    fixture::LatLon centre(double column, double row) const {
        return {north + (row + 0.5) * dy, west + (column + 0.5) * dx};
    }
};

class QuicklookTest : public ShippedTemplatesTest {
  protected:
    // The product is 215 MB and the maps 30 MB: none of it stays.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir() + "map", ignored);
        if (!product_.empty()) std::filesystem::remove(product_, ignored);
    }

    ToolRun tool(const std::string& program, const std::vector<std::string>& args) {
        ToolOptions how;
        how.binary = program;
        how.environment = {{"GDAL_PAM_ENABLED", "NO"}};
        return runTool(how, args);
    }

    // The grid from gdalinfo, the values through a raw copy (ENVI, native byte order).
    Raster read(const std::string& tif) {
        Raster r;
        const ToolRun info = tool(GDALINFO, {tif});
        EXPECT_EQ(info.exit_code, 0) << info.errors;
        std::istringstream lines(info.output);
        for (std::string line; std::getline(lines, line);) {
            std::sscanf(line.c_str(), "Size is %d, %d", &r.width, &r.height);
            std::sscanf(line.c_str(), "Origin = (%lf,%lf)", &r.west, &r.north);
            std::sscanf(line.c_str(), "Pixel Size = (%lf,%lf)", &r.dx, &r.dy);
        }
        EXPECT_NE(info.output.find("NoData Value=" + std::to_string(kNoData)), std::string::npos) << info.output;
        const std::string raw = dir() + "map/raw";
        const ToolRun copy = tool(GDAL_TRANSLATE, {"-q", "-of", "ENVI", tif, raw});
        EXPECT_EQ(copy.exit_code, 0) << copy.errors;
        const std::string bytes = readFile(raw);
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(r.width) * r.height * sizeof(uint16_t));
        r.values.resize(bytes.size() / sizeof(uint16_t));
        std::memcpy(r.values.data(), bytes.data(), r.values.size() * sizeof(uint16_t));
        return r;
    }

    std::string product_;
};

double float64Global(const fixture::Product& p, const char* name) {
    const fixture::Attribute* a = fixture::findGlobal(p, name);
    EXPECT_NE(a, nullptr) << name;
    if (a == nullptr || a->type != DFNT_FLOAT64) return NAN;
    double v = 0;
    std::memcpy(&v, a->bytes.data(), sizeof v);
    return v;
}

float firstFloat(const fixture::Dataset& d, const char* name) {
    for (const fixture::Attribute& a : d.attributes) {
        if (a.name != name || a.type != DFNT_FLOAT32) continue;
        float v = 0;
        std::memcpy(&v, a.bytes.data(), sizeof v);
        return v;
    }
    ADD_FAILURE() << "no " << name;
    return NAN;
}

TEST_F(QuicklookTest, the_warped_band_lies_where_the_granule_says) {
    fixture::Product product = fixture::sceneProduct(kScans);
    const fixture::Dataset* band = fixture::find(product, "EV_250_Aggr1km_RefSB");
    ASSERT_NE(band, nullptr);
    const double scale = firstFloat(*band, "reflectance_scales");
    const double offset = firstFloat(*band, "reflectance_offsets");
    const double north = float64Global(product, "North Bounding Coordinate");
    const double south = float64Global(product, "South Bounding Coordinate");
    const double east = float64Global(product, "East Bounding Coordinate");
    const double west = float64Global(product, "West Bounding Coordinate");
    // The outermost 5 km geolocation samples: GDAL interpolates between
    // samples, and may or may not go on beyond them to the swath's edge.
    const auto extremes = [&product](const char* name) {
        const fixture::Dataset* d = fixture::find(product, name);
        std::vector<float32> v(d == nullptr ? 0 : d->values.size() / sizeof(float32));
        if (!v.empty()) std::memcpy(v.data(), d->values.data(), v.size() * sizeof(float32));
        EXPECT_FALSE(v.empty()) << name;
        const auto [low, high] = std::minmax_element(v.begin(), v.end());
        return v.empty() ? std::pair<double, double>{NAN, NAN} : std::pair<double, double>{*low, *high};
    };
    const auto [sample_south, sample_north] = extremes("Latitude");
    const auto [sample_west, sample_east] = extremes("Longitude");
    const std::string name = "MOD021KM.A2026349.1110";
    product_ = ToolTest::writeProduct(product, name + ".hdf");
    product = {};  // the bands' 215 MB
    const ToolRun conversion = run(product_);
    ASSERT_EQ(conversion.exit_code, 0) << conversion.output;

    const ToolRun quicklook = tool("/bin/bash", {SWATHNOTE_QUICKLOOK, product_, dir() + "map"});
    ASSERT_EQ(quicklook.exit_code, 0) << quicklook.errors;
    const std::string tif = dir() + "map/" + name + ".tif";
    EXPECT_EQ(quicklook.output, tif + "\n" + dir() + "map/" + name + ".png\n");
    const Raster r = read(tif);
    ASSERT_GT(r.width, 1000);
    ASSERT_GT(r.height, 1000);
    ASSERT_GT(r.dx, 0.0);
    ASSERT_LT(r.dy, 0.0);
    const double pixel = std::max(r.dx, -r.dy);

    // The map covers the granule's bounding coordinates.
    EXPECT_NEAR(r.west, west, pixel);
    EXPECT_NEAR(r.west + r.width * r.dx, east, pixel);
    EXPECT_NEAR(r.north, north, pixel);
    EXPECT_NEAR(r.north + r.height * r.dy, south, pixel);

    // Most of it is the swath, and the swath reaches out to its outermost
    // geolocation samples on every side: shifted or mirrored geolocation
    // would leave a side empty.
    int64_t valid = 0;
    int first_column = r.width, last_column = -1, first_row = r.height, last_row = -1;
    int max_column = 0, max_row = 0;
    for (int row = 0; row < r.height; ++row) {
        for (int column = 0; column < r.width; ++column) {
            const uint16_t v = r.at(column, row);
            if (v == kNoData) continue;
            ++valid;
            first_column = std::min(first_column, column);
            last_column = std::max(last_column, column);
            first_row = std::min(first_row, row);
            last_row = std::max(last_row, row);
            if (v > r.at(max_column, max_row) || r.at(max_column, max_row) == kNoData) {
                max_column = column;
                max_row = row;
            }
        }
    }
    const double share = static_cast<double>(valid) / (static_cast<double>(r.width) * r.height);
    std::printf("valid pixels: %.1f%% of %d x %d\n", 100.0 * share, r.width, r.height);
    EXPECT_GT(share, 0.6);
    EXPECT_LE(r.centre(first_column, 0).longitude, sample_west + pixel);
    EXPECT_GE(r.centre(last_column, 0).longitude, sample_east - pixel);
    EXPECT_GE(r.centre(0, first_row).latitude, sample_north - pixel);
    EXPECT_LE(r.centre(0, last_row).latitude, sample_south + pixel);
    std::printf("swath on the map: %.3f..%.3f E, %.3f..%.3f N; geolocation samples %.3f..%.3f E, %.3f..%.3f N\n",
                r.centre(first_column, 0).longitude, r.centre(last_column, 0).longitude,
                r.centre(0, last_row).latitude, r.centre(0, first_row).latitude, sample_west, sample_east,
                sample_south, sample_north);

    // The brightest thing on the map is the marker cloud, and its centre (of
    // the pixels above half its height) is where the scene put it.
    const double peak = r.at(max_column, max_row);
    const double background = (fixture::sceneReflectance({fixture::kSceneMarker.latitude + 0.5,
                                                          fixture::kSceneMarker.longitude}, 1)) / scale + offset;
    EXPECT_NEAR(peak, fixture::sceneReflectance(fixture::kSceneMarker, 1) / scale + offset, 0.05 * peak);
    double sum_column = 0, sum_row = 0, count = 0;
    for (int row = std::max(0, max_row - 20); row <= std::min(r.height - 1, max_row + 20); ++row) {
        for (int column = std::max(0, max_column - 20); column <= std::min(r.width - 1, max_column + 20); ++column) {
            const uint16_t v = r.at(column, row);
            if (v == kNoData || v < (peak + background) / 2) continue;
            sum_column += column;
            sum_row += row;
            ++count;
        }
    }
    ASSERT_GT(count, 0);
    const fixture::LatLon marker = r.centre(sum_column / count, sum_row / count);
    EXPECT_NEAR(marker.latitude, fixture::kSceneMarker.latitude, pixel);
    EXPECT_NEAR(marker.longitude, fixture::kSceneMarker.longitude, pixel);

    // Everywhere on the swath, the map shows the scene of the place it
    // stands for: its coasts and clouds where they are. Pixels next to a
    // coast or on the swath's edge may take a neighbour's value.
    int64_t sampled = 0, agreeing = 0;
    for (int row = 3; row < r.height; row += 7) {
        for (int column = 3; column < r.width; column += 7) {
            const uint16_t v = r.at(column, row);
            if (v == kNoData) continue;
            const double expected = fixture::sceneReflectance(r.centre(column, row), 1) / scale + offset;
            ++sampled;
            if (std::fabs(v - expected) <= 0.1 * expected + 100) ++agreeing;
        }
    }
    const double agreement = static_cast<double>(agreeing) / static_cast<double>(std::max<int64_t>(sampled, 1));
    std::printf("scene agreement: %.2f%% of %lld samples\n", 100.0 * agreement, static_cast<long long>(sampled));
    EXPECT_GT(sampled, 50000);
    EXPECT_GT(agreement, 0.95);
}

}  // namespace
}  // namespace swathnote::testing
