#include "tests/eos/swath_products.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace swathnote::testing {

namespace {

constexpr int32 kFrames = 1354;  // Earth-view frames of a scan at 1 km

SwathLayout level1b1km(int32 ns) {
    const std::vector<std::string> ev = {"10*nscans", "Max_EV_frames"};
    const std::vector<std::string> geo = {"2*nscans", "1KM_geo_dim"};
    const auto bands = [&ev](const char* band) { return std::vector<std::string>{band, ev[0], ev[1]}; };
    return {"MODIS_SWATH_Type_L1B",
            {{"Band_250M", 2},
             {"Band_500M", 5},
             {"Band_1KM_RefSB", 15},
             {"Band_1KM_Emissive", 16},
             {"10*nscans", 10 * ns},
             {"Max_EV_frames", kFrames},
             {"2*nscans", 2 * ns},
             {"1KM_geo_dim", 271}},
            {{"2*nscans", "10*nscans", 2, 5}, {"1KM_geo_dim", "Max_EV_frames", 2, 5}},
            {{"Latitude", DFNT_FLOAT32, geo}, {"Longitude", DFNT_FLOAT32, geo}},
            {{"EV_1KM_RefSB", DFNT_UINT16, bands("Band_1KM_RefSB")},
             {"EV_1KM_RefSB_Uncert_Indexes", DFNT_UINT8, bands("Band_1KM_RefSB")},
             {"EV_1KM_Emissive", DFNT_UINT16, bands("Band_1KM_Emissive")},
             {"EV_1KM_Emissive_Uncert_Indexes", DFNT_UINT8, bands("Band_1KM_Emissive")},
             {"EV_250_Aggr1km_RefSB", DFNT_UINT16, bands("Band_250M")},
             {"EV_250_Aggr1km_RefSB_Uncert_Indexes", DFNT_UINT8, bands("Band_250M")},
             {"EV_250_Aggr1km_RefSB_Samples_Used", DFNT_INT8, bands("Band_250M")},
             {"EV_500_Aggr1km_RefSB", DFNT_UINT16, bands("Band_500M")},
             {"EV_500_Aggr1km_RefSB_Uncert_Indexes", DFNT_UINT8, bands("Band_500M")},
             {"EV_500_Aggr1km_RefSB_Samples_Used", DFNT_INT8, bands("Band_500M")},
             {"Height", DFNT_INT16, geo},
             {"SensorZenith", DFNT_INT16, geo},
             {"SensorAzimuth", DFNT_INT16, geo},
             {"Range", DFNT_UINT16, geo},
             {"SolarZenith", DFNT_INT16, geo},
             {"SolarAzimuth", DFNT_INT16, geo},
             {"gflags", DFNT_UINT8, geo},
             {"Band_250M", DFNT_FLOAT32, {"Band_250M"}},
             {"Band_500M", DFNT_FLOAT32, {"Band_500M"}},
             {"Band_1KM_RefSB", DFNT_FLOAT32, {"Band_1KM_RefSB"}},
             {"Band_1KM_Emissive", DFNT_FLOAT32, {"Band_1KM_Emissive"}},
             {"EV_Band26", DFNT_UINT16, ev},
             {"EV_Band26_Uncert_Indexes", DFNT_UINT8, ev}}};
}

SwathLayout level1b500m(int32 ns) {
    const std::vector<std::string> geo = {"10*nscans", "Max_EV_frames"};
    const auto bands = [](const char* band) {
        return std::vector<std::string>{band, "20*nscans", "2*Max_EV_frames"};
    };
    return {"MODIS_SWATH_Type_L1B",
            {{"Band_250M", 2},
             {"Band_500M", 5},
             {"20*nscans", 20 * ns},
             {"2*Max_EV_frames", 2 * kFrames},
             {"10*nscans", 10 * ns},
             {"Max_EV_frames", kFrames}},
            {{"10*nscans", "20*nscans", 0, 2}, {"Max_EV_frames", "2*Max_EV_frames", 0, 2}},
            {{"Latitude", DFNT_FLOAT32, geo}, {"Longitude", DFNT_FLOAT32, geo}},
            {{"EV_500_RefSB", DFNT_UINT16, bands("Band_500M")},
             {"EV_500_RefSB_Uncert_Indexes", DFNT_UINT8, bands("Band_500M")},
             {"EV_250_Aggr500_RefSB", DFNT_UINT16, bands("Band_250M")},
             {"EV_250_Aggr500_RefSB_Uncert_Indexes", DFNT_UINT8, bands("Band_250M")},
             {"EV_250_Aggr500_RefSB_Samples_Used", DFNT_INT8, bands("Band_250M")},
             {"Band_250M", DFNT_FLOAT32, {"Band_250M"}},
             {"Band_500M", DFNT_FLOAT32, {"Band_500M"}}}};
}

SwathLayout level1b250m(int32 ns) {
    const std::vector<std::string> geo = {"10*nscans", "Max_EV_frames"};
    const std::vector<std::string> ev = {"Band_250M", "40*nscans", "4*Max_EV_frames"};
    return {"MODIS_SWATH_Type_L1B",
            {{"Band_250M", 2},
             {"40*nscans", 40 * ns},
             {"4*Max_EV_frames", 4 * kFrames},
             {"10*nscans", 10 * ns},
             {"Max_EV_frames", kFrames}},
            // Unlike the 500 m product, lines are mapped from offset 1.
            {{"10*nscans", "40*nscans", 1, 4}, {"Max_EV_frames", "4*Max_EV_frames", 0, 4}},
            {{"Latitude", DFNT_FLOAT32, geo}, {"Longitude", DFNT_FLOAT32, geo}},
            {{"EV_250_RefSB", DFNT_UINT16, ev},
             {"EV_250_RefSB_Uncert_Indexes", DFNT_UINT8, ev},
             {"Band_250M", DFNT_FLOAT32, {"Band_250M"}}}};
}

SwathLayout geolocation(int32 ns) {
    const std::vector<std::string> dims = {"nscans*10", "mframes"};
    return {"MODIS_Swath_Type_GEO",
            {{"nscans*10", 10 * ns}, {"mframes", kFrames}},
            {},
            {{"Latitude", DFNT_FLOAT32, dims}, {"Longitude", DFNT_FLOAT32, dims}},
            {{"Height", DFNT_INT16, dims},
             {"SensorZenith", DFNT_INT16, dims},
             {"SensorAzimuth", DFNT_INT16, dims},
             {"Range", DFNT_UINT16, dims},
             {"SolarZenith", DFNT_INT16, dims},
             {"SolarAzimuth", DFNT_INT16, dims},
             {"Land/SeaMask", DFNT_UINT8, dims},
             {"WaterPresent", DFNT_UINT8, dims},
             {"gflags", DFNT_UINT8, dims}}};
}

}  // namespace

int32 SwathLayout::sizeOf(const std::string& dimension) const {
    for (const SwathDimension& d : dimensions)
        if (d.name == dimension) return d.size;
    return -1;
}

std::vector<int32> SwathLayout::extents(const SwathField& field) const {
    std::vector<int32> sizes;
    for (const std::string& d : field.dims) sizes.push_back(sizeOf(d));
    return sizes;
}

SwathLayout swathLayout(int kind, int nscans) {
    const auto ns = static_cast<int32>(nscans);
    switch (kind) {
    case fixture::kMod03: return geolocation(ns);
    case fixture::kMod021km: return level1b1km(ns);
    case fixture::kMod02hkm: return level1b500m(ns);
    case fixture::kMod02qkm: return level1b250m(ns);
    default: return {};
    }
}

std::string joined(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& name : list) text += (text.empty() ? "" : ",") + name;
    return text;
}

std::vector<std::string> names(const std::vector<SwathField>& fields) {
    std::vector<std::string> list;
    for (const SwathField& f : fields) list.push_back(f.name);
    return list;
}

std::vector<std::string> shippedTemplates(int kind) {
    const std::string name = shortName(kind);
    std::vector<std::string> files = {name + ".CoreMetadata", name + ".ArchiveMetadata"};
    if (kind != fixture::kMod01) {
        files.push_back(name + ".StructMetadata");
        files.push_back(name + ".DataVGroup");
    }
    return files;
}

void ShippedTemplatesTest::SetUp() {
    ToolTest::SetUp();
    for (const auto& [name, text] : testTemplates()) removeTemplate(name);
    for (int kind : kAllKinds) {
        for (const std::string& file : shippedTemplates(kind)) {
            const std::string from = std::string(SWATHNOTE_TEMPLATE_DIR) + "/" + file;
            struct stat info {};
            ASSERT_EQ(stat(from.c_str(), &info), 0) << from << " is not shipped";
            writeTemplate(file, readFile(from));
        }
    }
}

std::string ShippedTemplatesTest::writeProduct(int kind, int nscans, const std::vector<std::string>& written) {
    fixture::Product product = fixture::productOf(kind, nscans);
    for (const std::string& name : written) {
        fixture::Dataset* d = fixture::find(product, name);
        EXPECT_NE(d, nullptr) << name;
        if (d != nullptr) d->written = true;
    }
    return ToolTest::writeProduct(product, std::string(shortName(kind)) + "_" + std::to_string(nscans) + ".hdf");
}

std::string ShippedTemplatesTest::convertedProduct(int kind, int nscans, const std::vector<std::string>& written) {
    const std::string path = writeProduct(kind, nscans, written);
    const ToolRun result = run(path);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output.find("WARNING"), std::string::npos) << result.output;
    return path;
}

std::string ecsShortName(int kind, const Platform& platform) {
    return platform.prefix + std::string(shortName(kind)).substr(3);
}

std::string aquaCommand() {
    const char* command = std::getenv("SWATHNOTE_AQUA_COMMAND");
    return command != nullptr && *command != '\0' ? command : SWATHNOTE_AQUA_ENTRY;
}

fixture::Product AquaEntryTest::aquaProduct(int kind, int nscans) {
    return fixture::aquaGranule(fixture::productOf(kind, nscans));
}

std::string AquaEntryTest::writeProduct(int kind, int nscans, const std::vector<std::string>& written) {
    fixture::Product product = aquaProduct(kind, nscans);
    for (const std::string& name : written) {
        fixture::Dataset* d = fixture::find(product, name);
        EXPECT_NE(d, nullptr) << name;
        if (d != nullptr) d->written = true;
    }
    return ToolTest::writeProduct(product, ecsShortName(kind, kAqua) + "_" + std::to_string(nscans) + ".hdf");
}

ToolRun AquaEntryTest::runAqua(const std::string& path) {
    ToolOptions how;
    how.binary = aquaCommand();
    how.cwd = toolDir();
    return run(path, how);
}

std::string AquaEntryTest::convertedProduct(int kind, int nscans, const std::vector<std::string>& written) {
    const std::string path = writeProduct(kind, nscans, written);
    const ToolRun result = runAqua(path);
    EXPECT_EQ(result.exit_code, 0) << aquaCommand() << "\n" << result.output << result.errors;
    EXPECT_EQ(result.output.find("WARNING"), std::string::npos) << result.output;
    return path;
}

}  // namespace swathnote::testing
