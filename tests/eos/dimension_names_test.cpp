// The names a converted product gives its swath fields' dimensions, as the
// archive's products carry them: "<dimension>:<swath>" for every dimension
// of every swath field that has the library's default name, geolocation and
// data fields alike, shared where name and size agree; the chain's own
// names and dimensions with scales kept; every other dataset as it was. A
// product an earlier version converted gets the names on its first run by
// this version, and nothing else of it changes.

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>

#include "hdf/dataset_info.hpp"
#include "store/index.hpp"
#include "store/objects.hpp"
#include "store/room.hpp"
#include "tests/eos/swath_products.hpp"
#include "tests/support/earlier_version.hpp"

namespace swathnote::testing {
namespace {

// A dataset's dimension: its name, its size and its place among the file's
// dimensions (one place for dimensions the library shares).
struct Dimension {
    std::string name;
    int32 size = 0;
    int32 place = 0;
};

// Every dataset's dimensions, by dataset name.
std::map<std::string, std::vector<Dimension>> dimensionsOf(const std::string& path) {
    std::map<std::string, std::vector<Dimension>> found;
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    int32 datasets = 0;
    int32 globals = 0;
    if (!sd.valid() || SDfileinfo(sd.id(), &datasets, &globals) == hdf::kFail) return found;
    for (int32 index = 0; index < datasets; ++index) {
        hdf::SdDataset dataset{SDselect(sd.id(), index)};
        const auto info = hdf::datasetInfo(dataset.id());
        if (!info) continue;
        std::vector<Dimension>& of = found[info->name];
        for (int32 i = 0; i < static_cast<int32>(info->dims.size()); ++i) {
            const int32 id = SDgetdimid(dataset.id(), i);
            char dimension[H4_MAX_NC_NAME + 1] = {};
            int32 size = 0;
            int32 scale = 0;
            int32 nattrs = 0;
            SDdiminfo(id, dimension, &size, &scale, &nattrs);
            of.push_back({dimension, info->dims[i], id & 0xffff});
        }
    }
    return found;
}

bool defaultName(const std::string& name) { return name.rfind("fakeDim", 0) == 0; }

class DimensionNamesTest : public ShippedTemplatesTest {
  protected:
    // A run refused with `line` after "ERROR: PATH is left as it was: its
    // field ", the product byte for byte as it was, no journal beside it.
    void expectRefused(const fixture::Product& product, const std::string& line) {
        const std::string path = ToolTest::writeProduct(product, "refused.hdf");
        const std::string before = readFile(path);
        const ToolRun result = run(path);
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_EQ(result.output, std::string(kBanner) + "Appending HDF-EOS/ECS metadata to " + path + "\n*\nERROR: " +
                                     path + " is left as it was: its field " + line + "\n");
        EXPECT_TRUE(readFile(path) == before);
        EXPECT_NE(access((path + ".swathnote-journal").c_str(), F_OK), 0);
    }
};

TEST_F(DimensionNamesTest, every_swath_field_has_the_archives_names_and_every_other_dataset_keeps_its_own) {
    for (int kind : kAllKinds) {
        SCOPED_TRACE(shortName(kind));
        const std::string path = convertedProduct(kind, 3);
        const SwathLayout swath = swathLayout(kind, 3);
        auto dimensions = dimensionsOf(path);
        ASSERT_FALSE(dimensions.empty());
        std::map<std::string, int32> place_of;  // each name's one dimension
        std::vector<SwathField> fields = swath.geo;
        fields.insert(fields.end(), swath.data.begin(), swath.data.end());
        for (const SwathField& field : fields) {
            SCOPED_TRACE(field.name);
            const auto found = dimensions.find(field.name);
            ASSERT_NE(found, dimensions.end());
            ASSERT_EQ(found->second.size(), field.dims.size());
            for (size_t i = 0; i < field.dims.size(); ++i) {
                const Dimension& dimension = found->second[i];
                EXPECT_EQ(dimension.name, field.dims[i] + ":" + swath.name);
                EXPECT_EQ(dimension.size, swath.sizeOf(field.dims[i]));
                EXPECT_EQ(place_of.emplace(dimension.name, dimension.place).first->second, dimension.place)
                    << dimension.name << " is not one dimension";
            }
            dimensions.erase(found);
        }
        // Level-1A's datasets and those outside the swath.
        if (kind == fixture::kMod01) {
            EXPECT_EQ(dimensions.size(), fixture::productOf(kind, 3).datasets.size());
        }
        for (const auto& [dataset, of] : dimensions) {
            for (const Dimension& dimension : of) EXPECT_TRUE(defaultName(dimension.name)) << dataset << ": " << dimension.name;
        }
        // A second run changes nothing.
        const std::string converted = readFile(path);
        EXPECT_EQ(run(path).exit_code, 0);
        EXPECT_TRUE(readFile(path) == converted) << "a second run changed the product";
    }
}

// The store of such a product renames and writes the library's model again,
// and nothing else: what lies below its former end is as it was but for the
// index blocks, its attributes, datasets and swath are as they were, and the
// bytes appended are the model's.
TEST_F(DimensionNamesTest, a_product_an_earlier_version_converted_gets_its_names_and_nothing_else) {
    for (int kind : kSwathKinds) {
        SCOPED_TRACE(shortName(kind));
        const std::string converted = convertedProduct(kind, 3);
        const std::string path = ToolTest::writeProduct(fixture::productOf(kind, 3), "earlier.hdf");
        ASSERT_TRUE(convertAsBefore(path, converted));
        for (const auto& [dataset, of] : dimensionsOf(path)) {
            for (const Dimension& dimension : of) ASSERT_TRUE(defaultName(dimension.name)) << dataset;
        }
        const std::string before = readFile(path);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const auto blocks = store::indexBlocks(fd);
        close(fd);
        ASSERT_TRUE(blocks.has_value());
        const auto contents = datasetContents(path);
        const std::string tree = swathTree(path, swathLayout(kind, 3).name);
        std::map<std::string, std::string> globals;
        for (const std::string& name : globalAttributeNames(path)) globals[name] = globalAttribute(path, name)->bytes;

        const ToolRun result = run(path);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(result.output.find("ERROR"), std::string::npos) << result.output;
        const std::string after = readFile(path);
        const auto names = [](const std::string& of) {
            std::map<std::string, std::vector<std::string>> listed;
            for (const auto& [dataset, dimensions] : dimensionsOf(of)) {
                for (const Dimension& dimension : dimensions) listed[dataset].push_back(dimension.name);
            }
            return listed;
        };
        EXPECT_EQ(names(path), names(converted));
        EXPECT_TRUE(datasetContents(path) == contents);
        EXPECT_EQ(swathTree(path, swathLayout(kind, 3).name), tree);
        for (const auto& [name, bytes] : globals) EXPECT_EQ(globalAttribute(path, name)->bytes, bytes) << name;
        EXPECT_EQ(globalAttributeNames(path).size(), globals.size());

        ASSERT_GT(after.size(), before.size());
        size_t changed = 0;
        for (size_t at = 0; at + 1 < before.size(); ++at) {
            if (before[at] == after[at]) continue;
            bool in_block = false;
            for (const store::ByteRange& block : *blocks) in_block = in_block || (at >= block.offset && at < block.offset + block.length);
            changed += in_block ? 0 : 1;
        }
        EXPECT_EQ(changed, 0u) << "bytes changed outside the index blocks";
        const int now = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        store::Room room;
        EXPECT_TRUE(store::measureModel(now, room));
        close(now);
        // Appended: the model.
        EXPECT_EQ(after.size() - before.size(), room.model_bytes);
        std::cout << shortName(kind) << ", 3 scans: an earlier version's conversion gets its names; the store appends "
                  << after.size() - before.size() << " bytes, the library's model\n";

        EXPECT_EQ(run(path).exit_code, 0);
        EXPECT_TRUE(readFile(path) == after) << "a second run changed the product";
    }
}

// A name the chain gave is kept, and so is a dimension with a scale; where
// sharing a dimension before it would have the library number it anew (it
// numbers default names by their place), and lose its scale, that
// dimension keeps its default name too.
TEST_F(DimensionNamesTest, a_name_the_chain_gave_and_a_dimension_with_a_scale_are_kept) {
    struct Case {
        const char* label;
        const char* scaled;  // the field whose dimension gets a scale
        int32 dimension;
        bool every_other_named;
    };
    const Case cases[] = {{"a scale before every shared dimension", "EV_1KM_RefSB", 1, true},
                          {"a scale after shared ones", "Latitude", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
        fixture::find(product, "EV_1KM_RefSB")->dimension_names = {"Band_1KM_RefSB"};
        const std::string path = ToolTest::writeProduct(product, "kept.hdf");
        std::vector<float32> scale;
        {
            hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
            hdf::SdDataset dataset{SDselect(sd.id(), SDnametoindex(sd.id(), c.scaled))};
            const auto info = hdf::datasetInfo(dataset.id());
            ASSERT_TRUE(info.has_value());
            ASSERT_LT(static_cast<size_t>(c.dimension), info->dims.size());
            const int32 size = info->dims[static_cast<size_t>(c.dimension)];
            for (int32 i = 0; i < size; ++i) scale.push_back(static_cast<float32>(3 + 5 * i));
            ASSERT_NE(SDsetdimscale(SDgetdimid(dataset.id(), c.dimension), size, DFNT_FLOAT32, scale.data()), hdf::kFail);
            ASSERT_TRUE(dataset.end());
            ASSERT_TRUE(sd.end());
        }
        const std::string scale_name = dimensionsOf(path)[c.scaled][static_cast<size_t>(c.dimension)].name;
        const ToolRun result = run(path);
        ASSERT_EQ(result.exit_code, 0) << result.output;
        auto dimensions = dimensionsOf(path);
        EXPECT_EQ(dimensions["EV_1KM_RefSB"][0].name, "Band_1KM_RefSB");
        EXPECT_EQ(dimensions[c.scaled][static_cast<size_t>(c.dimension)].name, scale_name);
        {
            hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
            hdf::SdDataset dataset{SDselect(sd.id(), SDnametoindex(sd.id(), c.scaled))};
            std::vector<float32> kept(scale.size());
            ASSERT_NE(SDgetdimscale(SDgetdimid(dataset.id(), c.dimension), kept.data()), hdf::kFail);
            EXPECT_EQ(kept, scale);
        }
        // Every other dimension of the swath's fields has the archive's name
        // where none is kept for the scale, else the archive's or its own.
        const SwathLayout swath = swathLayout(fixture::kMod021km, 2);
        std::vector<SwathField> fields = swath.geo;
        fields.insert(fields.end(), swath.data.begin(), swath.data.end());
        size_t kept_default = 0;
        for (const SwathField& field : fields) {
            for (size_t i = 0; i < field.dims.size(); ++i) {
                const std::string& name = dimensions[field.name][i].name;
                if ((field.name == "EV_1KM_RefSB" && i == 0) || (field.name == c.scaled && i == static_cast<size_t>(c.dimension))) {
                    continue;
                }
                const bool archive = name == field.dims[i] + ":" + swath.name;
                EXPECT_TRUE(archive || (!c.every_other_named && defaultName(name))) << field.name << " " << i << ": " << name;
                kept_default += archive ? 0 : 1;
            }
        }
        if (!c.every_other_named) {
            EXPECT_GT(kept_default, 0u);
        }
        const std::string converted = readFile(path);
        EXPECT_EQ(run(path).exit_code, 0);
        EXPECT_TRUE(readFile(path) == converted) << "a second run changed the product";
    }
}

TEST_F(DimensionNamesTest, a_name_that_cannot_be_given_refuses_the_store_before_anything_is_written) {
    // A dataset outside the swath whose dimension the chain named as the
    // swath names a dimension of another size.
    fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
    product.datasets.push_back({"Extra", DFNT_INT16, {7}, false, {}, {}, {}, {"Max_EV_frames:MODIS_SWATH_Type_L1B"}});
    expectRefused(product, "\"EV_1KM_RefSB\" would give a dimension of size 1354 the name "
                           "\"Max_EV_frames:MODIS_SWATH_Type_L1B\", which dataset \"Extra\" gives one of size 7");

    // An edited template whose dimension has a name of more than 64 bytes
    // with the swath's.
    const std::string long_name(45, 'B');
    std::string text = readFile(toolDir() + "MOD021KM.StructMetadata");
    for (const std::string from : {"DimensionName=\"Band_250M\"", "(\"Band_250M\""}) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            const std::string to = from.substr(0, from.size() - 10) + long_name + "\"";
            text.replace(at, from.size(), to);
            at += to.size();
        }
    }
    writeTemplate("MOD021KM.StructMetadata", text);
    expectRefused(fixture::productOf(fixture::kMod021km, 2),
                  "\"EV_250_Aggr1km_RefSB\" would give a dimension the name \"" + long_name +
                      ":MODIS_SWATH_Type_L1B\", longer than the 64 bytes HDF4 readers take");
}

// Naming a dimension writes the library's model again, as setting an
// attribute does: a vgroup of the model with attributes of its own, which
// that drops, refuses such a store too.
TEST_F(DimensionNamesTest, a_store_that_only_names_would_drop_the_model_vgroups_attributes_and_is_refused) {
    const std::string converted = convertedProduct(fixture::kMod02qkm, 2);
    const std::string path = ToolTest::writeProduct(fixture::productOf(fixture::kMod02qkm, 2), "earlier.hdf");
    ASSERT_TRUE(convertAsBefore(path, converted));
    {
        hdf::VFile file(path.c_str(), DFACC_WRITE);
        bool noted = false;
        for (int32 ref = Vgetid(file.id(), -1); ref != hdf::kFail && !noted; ref = Vgetid(file.id(), ref)) {
            hdf::Vgroup vgroup{Vattach(file.id(), ref, "w")};
            char cls[VGNAMELENMAX + 1] = {};
            Vgetclass(vgroup.id(), cls);
            noted = std::string(cls) == "CDF0.0" && Vsetattr(vgroup.id(), "station", DFNT_CHAR8, 7, "Lannion") != hdf::kFail;
        }
        ASSERT_TRUE(noted);
    }
    const std::string before = readFile(path);
    const ToolRun refused = run(path);
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_EQ(refused.output, std::string(kBanner) + "Appending HDF-EOS/ECS metadata to " + path + "\n*\nERROR: " +
                                  path + " is left as it was: its vgroup \"" + path + "\" of class CDF0.0 carries "
                                  "attributes, which the HDF4 library drops when it stores the product\n");
    EXPECT_TRUE(readFile(path) == before);
    EXPECT_NE(access((path + ".swathnote-journal").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace swathnote::testing

namespace swathnote::testing {
namespace {

// What --check tells of the dimension names: a product an earlier version
// converted needs a run for them; one converted now is converted; one whose
// chain named a dimension of its own is converted with that field listed.
TEST_F(DimensionNamesTest, check_tells_which_fields_dimensions_are_not_named_or_keep_names_of_their_own) {
    const std::string converted = convertedProduct(fixture::kMod02qkm, 2);
    const std::string earlier = dir() + "earlier.hdf";
    ASSERT_TRUE(fixture::write(earlier, fixture::productOf(fixture::kMod02qkm, 2)));
    ASSERT_TRUE(convertAsBefore(earlier, converted));

    fixture::Product own = fixture::productOf(fixture::kMod02qkm, 2);
    fixture::find(own, "Band_250M")->dimension_names = {"bands"};
    const std::string named = ToolTest::writeProduct(own, "own.hdf");
    ASSERT_EQ(run(named).exit_code, 0);

    const ToolRun result = runTool(options(), {"--check", converted, earlier, named});
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_EQ(result.output, std::string(kBanner) + converted + ": converted\n" + earlier +
                                 ": needs a run: the dimensions of Latitude, Longitude, EV_250_RefSB, "
                                 "EV_250_RefSB_Uncert_Indexes, Band_250M are not named yet\n" +
                                 named + ": converted; these fields keep dimension names of their own: Band_250M\n");
    // The run after it names them, and then checks as converted.
    ASSERT_EQ(run(earlier).exit_code, 0);
    EXPECT_EQ(runTool(options(), {"--check", earlier}).output, std::string(kBanner) + earlier + ": converted\n");
}

}  // namespace
}  // namespace swathnote::testing
