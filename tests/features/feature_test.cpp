// Products that carry the HDF4 features granules met in the field carry,
// converted as any other product: datasets compressed with deflate, stored in
// chunks, grown in linked blocks or kept in an external file; a vgroup and a
// vdata of the product's own that carry attributes; products rewritten by
// hrepack. Each is converted with the shipped templates, and must come out
// with its swath complete, its data, attributes, annotations and feature as
// they were, read by the HDF4 library, the HDF-EOS2 library and GDAL with the
// values it was written with, and unchanged by a second run.

#include "tests/eos/swath_products.hpp"
#include "tests/features/digest.hpp"
#include "tests/features/product_state.hpp"
#include "tests/fixture/features.hpp"

#include <algorithm>
#include <map>
#include <ostream>
#include <sstream>

namespace swathnote::testing {
namespace {

using Digests = std::map<std::string, std::string>;

Digests digests(const std::map<std::string, std::string>& values) {
    Digests found;
    for (const auto& [name, bytes] : values) found[name] = digestOf(bytes);
    return found;
}

// What the fixture wrote into each dataset: its pattern, whole.
Digests written(const fixture::Product& product) {
    Digests found;
    for (const fixture::Dataset& d : product.datasets) {
        int64_t count = 1;
        for (int32 extent : d.dims) count *= extent;
        found[d.name] = digestOf(fixture::patternBytes(d.type, 0, count));
    }
    return found;
}

// The vgroups and vdatas of the product's own that a feature adds, as
// stateOf() renders them.
struct Own {
    std::map<std::string, std::string> vgroups;
    std::map<std::string, std::string> vdatas;
};

Own none(int) { return {}; }

Own stationNote(int) {
    std::string entries;
    for (std::string entry : fixture::stationLog()) {
        entry.resize(32, '\0');
        entries += entry;
    }
    const auto records = static_cast<int32>(fixture::stationLog().size());
    return {{{"Station Note [Station]", renderedVgroup({"vdata Station Log"}, fixture::stationAttributes())}},
            {{"Station Log [Station Log]",
              renderedVdata("Entry:" + std::to_string(DFNT_CHAR8) + ":32", records, entries, {}, {{}})}}};
}

Own swathMetadata(int nscans) {
    const std::string fields = "Scan Number:" + std::to_string(DFNT_INT32) +
                               ":1,Mirror Side:" + std::to_string(DFNT_INT16) +
                               ":1,EV Sector Start Time:" + std::to_string(DFNT_FLOAT64) + ":1";
    return {{},
            {{"Level 1B Swath Metadata [Level 1B Swath Metadata]",
              renderedVdata(fields, nscans, fixture::swathMetadataRecords(nscans), fixture::swathMetadataAttributes(),
                            {fixture::scanNumberAttributes(), {}, {}})}}};
}

// The big fields of the 1 km product: its Earth-view datasets, of bands,
// lines and frames.
const std::vector<std::string> kEarthView1km = {"EV_1KM_RefSB",
                                                "EV_1KM_RefSB_Uncert_Indexes",
                                                "EV_1KM_Emissive",
                                                "EV_1KM_Emissive_Uncert_Indexes",
                                                "EV_250_Aggr1km_RefSB",
                                                "EV_250_Aggr1km_RefSB_Uncert_Indexes",
                                                "EV_250_Aggr1km_RefSB_Samples_Used",
                                                "EV_500_Aggr1km_RefSB",
                                                "EV_500_Aggr1km_RefSB_Uncert_Indexes",
                                                "EV_500_Aggr1km_RefSB_Samples_Used"};

// The writers of the rows: each product with its feature.
bool plain(const std::string& path, const fixture::Product& p) { return fixture::write(path, p); }
bool deflate(const std::string& path, const fixture::Product& p) {
    return fixture::writeDeflated(path, p, kEarthView1km, 6);
}
bool inChunks(const std::string& path, const fixture::Product& p) {
    return fixture::writeChunked(path, p, "EV_250_RefSB", {1, 40, 1354});
}
bool grown(const std::string& path, const fixture::Product& p) { return fixture::writeGrown(path, p, "Height"); }
bool inAnotherFile(const std::string& path, const fixture::Product& p) {
    return fixture::writeExternal(path, p, "EV_500_RefSB", "EV_500_RefSB.dat");
}
bool withStationNote(const std::string& path, const fixture::Product& p) {
    return fixture::write(path, p) && fixture::addStationNote(path);
}
bool withSwathMetadata(const std::string& path, const fixture::Product& p) {
    return fixture::write(path, p) && fixture::addSwathMetadata(path, 2);
}
bool repacked(const std::string& path, const fixture::Product& p, const std::vector<std::string>& options) {
    const std::string source = path + ".source.hdf";
    return fixture::write(source, p) && fixture::repack(source, path, options);
}
bool gzipped(const std::string& path, const fixture::Product& p) { return repacked(path, p, {"-t", "*:GZIP 6"}); }
bool rechunked(const std::string& path, const fixture::Product& p) { return repacked(path, p, {"-c", "*:1x10x677"}); }

using Storage = std::vector<std::pair<std::string, std::string>>;

Storage each(const std::vector<std::string>& names, const std::string& how) {
    Storage storage;
    for (const std::string& name : names) storage.emplace_back(name, how);
    return storage;
}

struct Feature {
    const char* label;
    int kind;
    int nscans;
    // Writes the product, every dataset written, with the feature to `path`.
    bool (*make)(const std::string& path, const fixture::Product& product);
    // How the feature stores datasets: name, storage as stateOf() describes it.
    Storage storage;
    // A data field of the product that GDAL reads whole, annotated too.
    const char* field;
    Own (*own)(int nscans) = none;
    // The product names an external file, in its directory.
    bool external = false;
};

void PrintTo(const Feature& feature, std::ostream* os) { *os << feature.label; }

const Feature kFeatures[] = {
    // Annotations alone, which every other row carries too: converted by
    // the tool as it is.
    {"annotations", fixture::kMod021km, 2, plain, {}, "EV_1KM_RefSB"},
    {"deflate", fixture::kMod021km, 2, deflate, each(kEarthView1km, deflated(6)), "EV_1KM_Emissive"},
    {"chunks", fixture::kMod02qkm, 2, inChunks, {{"EV_250_RefSB", chunked({1, 40, 1354})}}, "EV_250_RefSB"},
    // Three scans, one a session.
    {"linked_blocks", fixture::kMod03, 3, grown, {{"Height", kLinkedBlocks}}, "Height"},
    {"external_file",
     fixture::kMod02hkm,
     2,
     inAnotherFile,
     {{"EV_500_RefSB", external("EV_500_RefSB.dat", 0, 5 * 40 * 2708 * 2)}},
     "EV_500_RefSB",
     none,
     true},
    {"vgroup_attributes", fixture::kMod03, 2, withStationNote, {}, "SensorZenith", stationNote},
    {"vdata_attributes", fixture::kMod021km, 2, withSwathMetadata, {}, "EV_1KM_RefSB", swathMetadata},
    {"hrepack_gzip",
     fixture::kMod02hkm,
     2,
     gzipped,
     {{"EV_500_RefSB", deflated(6)}, {"Latitude", deflated(6)}},
     "EV_500_RefSB"},
    {"hrepack_chunks", fixture::kMod021km, 2, rechunked, each(kEarthView1km, chunked({1, 10, 677})),
     "EV_500_Aggr1km_RefSB"},
};

class FeatureTest : public ShippedTemplatesTest, public ::testing::WithParamInterface<Feature> {
  protected:
    // What a first run prints: every step OK.
    static std::string expectedRun(const SwathLayout& swath, const std::string& path) {
        std::string text = std::string(kBanner) + "Appending HDF-EOS/ECS metadata to " + path +
                           "\n*\nAppend StructMetadata \t:OK\nAppend CoreMetadata \t:OK\nAppend ArchiveMetadata "
                           "\t:OK\nOK: Vgroup " +
                           swath.name + " created\nPopulating Swath Data Vgroup: \n";
        for (const SwathField& f : swath.data) text += "\t\"" + f.name + "\" : OK\n";
        return text;
    }

    // The swath's vgroups with every field of the product linked.
    static std::string expectedTree(const SwathLayout& swath) {
        std::string geo;
        for (const SwathField& f : swath.geo) geo += (geo.empty() ? " sds:" : ", sds:") + f.name;
        std::string data;
        for (const SwathField& f : swath.data) data += (data.empty() ? " sds:" : ", sds:") + f.name;
        return swath.name + " [SWATH]: Geolocation Fields, Data Fields, Swath Attributes\n" +
               "  Geolocation Fields [SWATH Vgroup]:" + geo + "\n  Data Fields [SWATH Vgroup]:" + data +
               "\n  Swath Attributes [SWATH Vgroup]:\n";
    }

    // GDAL's tools as a user runs them, from `cwd` with `environment`.
    static ToolRun gdal(const char* program, const std::vector<std::string>& args, const std::string& cwd,
                        std::vector<std::pair<std::string, std::string>> environment) {
        ToolOptions options;
        options.binary = program;
        options.cwd = cwd;
        // No .aux.xml files beside the product.
        environment.emplace_back("GDAL_PAM_ENABLED", "NO");
        options.environment = std::move(environment);
        return runTool(options, args);
    }

    // The product read by the HDF4 and HDF-EOS2 libraries in a process of
    // their own (field_reader), and by GDAL, from `cwd` with `environment`:
    // every dataset and every field of the swath with the values written,
    // every data field listed by gdalinfo, and `field` read whole by
    // gdal_translate.
    void expectReadersRead(const std::string& path, const SwathLayout& swath, const Digests& values,
                           const std::string& field, const std::string& cwd,
                           const std::vector<std::pair<std::string, std::string>>& environment) {
        ToolOptions reader;
        reader.binary = FIELD_READER;
        reader.cwd = cwd;
        reader.environment = environment;
        const ToolRun read = runTool(reader, {path, swath.name});
        EXPECT_EQ(read.exit_code, 0) << read.output << read.errors;
        std::map<std::string, std::string> sd;
        std::map<std::string, std::string> eos;
        std::istringstream lines(read.output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string library, name, size, digest;
            std::getline(words, library, '\t');
            std::getline(words, name, '\t');
            std::getline(words, size, '\t');
            std::getline(words, digest, '\t');
            (library == "sd" ? sd : eos)[name] = digest.empty() ? size : digest;
        }
        EXPECT_EQ(sd, values) << "the datasets through the HDF4 library";
        Digests fields;
        for (const SwathField& f : swath.geo) fields[f.name] = values.at(f.name);
        for (const SwathField& f : swath.data) fields[f.name] = values.at(f.name);
        EXPECT_EQ(eos, fields) << "the swath's fields through the HDF-EOS2 library";

        const ToolRun info = gdal(GDALINFO, {path}, cwd, environment);
        ASSERT_EQ(info.exit_code, 0) << info.errors;
        EXPECT_EQ(info.errors, "");
        for (const SwathField& f : swath.data) {
            if (f.dims.size() < 2) continue;
            EXPECT_NE(info.output.find("=HDF4_EOS:EOS_SWATH:\"" + path + "\":" + swath.name + ":" + f.name + "\n"),
                      std::string::npos)
                << f.name << " is not listed:\n"
                << info.output;
        }
        const std::string raw = dir() + "gdal.raw";
        const ToolRun translated =
            gdal(GDAL_TRANSLATE,
                 {"-q", "-of", "ENVI", "HDF4_EOS:EOS_SWATH:\"" + path + "\":" + swath.name + ":" + field, raw}, cwd,
                 environment);
        ASSERT_EQ(translated.exit_code, 0) << translated.output << translated.errors;
        EXPECT_EQ(translated.errors, "");
        EXPECT_EQ(digestOf(readFile(raw)), values.at(field)) << field << " through GDAL";
    }
};

TEST_P(FeatureTest, is_converted_and_keeps_its_data_and_its_feature) {
    const Feature& feature = GetParam();
    const SwathLayout swath = swathLayout(feature.kind, feature.nscans);
    fixture::Product product = fixture::productOf(feature.kind, feature.nscans);
    for (fixture::Dataset& d : product.datasets) d.written = true;
    if (std::string(feature.label).rfind("hrepack", 0) == 0) {
        ASSERT_TRUE(fixture::haveHrepack()) << "hdf4-tools is not installed";
    }
    const std::string path = dir() + shortName(feature.kind) + ".hdf";
    ASSERT_TRUE(feature.make(path, product));
    ASSERT_TRUE(fixture::annotate(path, feature.field));
    const std::string external_dir = feature.external ? dir() : "";

    // The fixture holds what it was made with.
    const ProductState before = stateOf(path, external_dir);
    ASSERT_TRUE(before.read);
    for (const auto& [name, how] : feature.storage) EXPECT_EQ(before.storage.at(name), how) << name;
    const Own own = feature.own(feature.nscans);
    EXPECT_EQ(before.vgroups, own.vgroups);
    EXPECT_EQ(before.vdatas, own.vdatas);
    const Digests values = written(product);
    EXPECT_EQ(digests(before.values), values);
    const fixture::Annotations texts = fixture::annotations();
    for (const std::string& annotation :
         {"file label: " + texts.file_label, "file description: " + texts.file_description,
          std::string(feature.field) + " data label: " + texts.data_label,
          std::string(feature.field) + " data description: " + texts.data_description}) {
        EXPECT_NE(std::find(before.annotations.begin(), before.annotations.end(), annotation), before.annotations.end())
            << annotation;
    }

    const ToolRun first = run(path);
    ASSERT_EQ(first.exit_code, 0) << first.output << first.errors;
    EXPECT_EQ(first.output, expectedRun(swath, path));
    EXPECT_EQ(swathTree(path, swath.name), expectedTree(swath));
    EXPECT_EQ(vgroupsNamed(path, swath.name).size(), 1u);

    // Nothing of the product changed, the feature included.
    const ProductState after = stateOf(path, external_dir);
    EXPECT_TRUE(after.read);
    EXPECT_EQ(digests(after.values), values);
    EXPECT_EQ(after.storage, before.storage);
    EXPECT_EQ(after.attributes, before.attributes);
    EXPECT_EQ(after.globals, before.globals);
    EXPECT_EQ(after.annotations, before.annotations);
    EXPECT_EQ(after.vgroups, before.vgroups);
    EXPECT_EQ(after.vdatas, before.vdatas);

    if (feature.external) {
        // The libraries find the external file from its directory, or
        // through HDFEXTDIR; from anywhere else they cannot read it.
        {
            SCOPED_TRACE("from the directory of the external file");
            expectReadersRead(path, swath, values, feature.field, dir(), {});
        }
        {
            SCOPED_TRACE("through HDFEXTDIR");
            expectReadersRead(path, swath, values, feature.field, "/", {{"HDFEXTDIR", dir()}});
        }
        ToolOptions elsewhere;
        elsewhere.binary = FIELD_READER;
        elsewhere.cwd = "/";
        const ToolRun lost = runTool(elsewhere, {path, swath.name});
        EXPECT_EQ(lost.exit_code, 1);
        EXPECT_NE(lost.output.find("sd\tEV_500_RefSB\tfailed\n"), std::string::npos) << lost.output;
    } else {
        expectReadersRead(path, swath, values, feature.field, "", {});
    }

    const std::string converted = readFile(path);
    const ToolRun second = run(path);
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_EQ(second.output.find("ERROR"), std::string::npos) << second.output;
    EXPECT_TRUE(readFile(path) == converted) << "a second run changed the product";
}

INSTANTIATE_TEST_SUITE_P(Features, FeatureTest, ::testing::ValuesIn(kFeatures),
                         [](const ::testing::TestParamInfo<Feature>& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace swathnote::testing
