// The names a store gives a swath's dimensions, as planned on a session and
// made in it: which dimensions get the archive's name, which keep theirs,
// which products are refused before the first rename, and what the renames
// change in the model the library writes again.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hdf/scoped_id.hpp"
#include "store/objects.hpp"
#include "store/room.hpp"
#include "tests/support/model_measure.hpp"
#include "tests/fixture/product_builder.hpp"
#include "tests/support/tool_run.hpp"
#include "update/dimensions.hpp"

namespace swathnote::testing {
namespace {

constexpr char kSwath[] = "Swath";

struct Described {
    std::string name;
    bool geolocation;
    std::vector<std::string> dims;
};

// A StructMetadata.0 text of one swath, laid out as the HDF-EOS2 library
// writes it; every dimension of size 4 but "cols" (5) and "bands" (2).
std::string structureOf(const std::string& swath, const std::vector<Described>& fields) {
    std::string text = "GROUP=SwathStructure\n\tGROUP=SWATH_1\n\t\tSwathName=\"" + swath + "\"\n\t\tGROUP=Dimension\n";
    int n = 0;
    for (const auto& [name, size] : {std::pair{"rows", 4}, std::pair{"cols", 5}, std::pair{"bands", 2}}) {
        const std::string object = "Dimension_" + std::to_string(++n);
        text += "\t\t\tOBJECT=" + object + "\n\t\t\t\tDimensionName=\"" + name + "\"\n\t\t\t\tSize=" +
                std::to_string(size) + "\n\t\t\tEND_OBJECT=" + object + "\n";
    }
    text += "\t\tEND_GROUP=Dimension\n";
    for (const char* group : {"GeoField", "DataField"}) {
        text += std::string("\t\tGROUP=") + group + "\n";
        n = 0;
        for (const Described& field : fields) {
            if (field.geolocation != (std::string(group) == "GeoField")) continue;
            const std::string object = std::string(group) + "_" + std::to_string(++n);
            std::string list;
            for (const std::string& dim : field.dims) list += (list.empty() ? "\"" : ",\"") + dim + "\"";
            text += "\t\t\tOBJECT=" + object + "\n\t\t\t\t" + group + "Name=\"" + field.name +
                    "\"\n\t\t\t\tDataType=DFNT_FLOAT32\n\t\t\t\tDimList=(" + list + ")\n\t\t\tEND_OBJECT=" + object +
                    "\n";
        }
        text += std::string("\t\tEND_GROUP=") + group + "\n";
    }
    return text + "\tEND_GROUP=SWATH_1\nEND_GROUP=SwathStructure\nEND\n";
}

const std::vector<Described> kFields = {{"Latitude", true, {"rows", "cols"}},
                                        {"Longitude", true, {"rows", "cols"}},
                                        {"Radiance", false, {"bands", "rows", "cols"}}};

// Latitude, Longitude [4][5], Radiance [2][4][5] and a dataset outside the
// swath, Counts [3]: every dimension of the library's default name.
fixture::Product swathProduct() {
    fixture::Product product;
    product.datasets = {{"Latitude", DFNT_FLOAT32, {4, 5}, false, {}},
                        {"Longitude", DFNT_FLOAT32, {4, 5}, false, {}},
                        {"Radiance", DFNT_FLOAT32, {2, 4, 5}, false, {}},
                        {"Counts", DFNT_INT16, {3}, false, {}}};
    return product;
}

std::string dimensionName(int32 sd_id, const std::string& dataset, int32 dimension) {
    hdf::SdDataset sds{SDselect(sd_id, SDnametoindex(sd_id, dataset.c_str()))};
    char name[H4_MAX_NC_NAME + 1] = {};
    int32 size = 0;
    int32 type = 0;
    int32 attributes = 0;
    SDdiminfo(SDgetdimid(sds.id(), dimension), name, &size, &type, &attributes);
    return name;
}

// "field/place name" for each rename, and "field/place name (archive)" for
// each dimension kept, "scale" or "size" added for one kept for a scale or
// for another size.
std::vector<std::string> renamesOf(const update::DimensionPlan& plan) {
    std::vector<std::string> renames;
    for (const update::DimensionRename& r : plan.renames) {
        renames.push_back(r.field + "/" + std::to_string(r.dimension) + " " + r.name);
    }
    return renames;
}
std::vector<std::string> keptOf(const update::DimensionPlan& plan) {
    std::vector<std::string> kept;
    for (const update::KeptDimensionName& k : plan.kept) {
        kept.push_back(k.field + "/" + std::to_string(k.dimension) + " " + k.name + " (" + k.archive + ")" +
                       (k.why == update::KeptFor::Scale  ? " scale"
                        : k.why == update::KeptFor::Size ? " size"
                                                         : ""));
    }
    return kept;
}

class DimensionNamesTest : public ::testing::Test {
  protected:
    void SetUp() override { path_ = temp_.path() + "product.hdf"; }

    update::DimensionPlan plan(const std::vector<Described>& fields = kFields, const std::string& swath = kSwath) {
        hdf::SdFile sd{SDstart(path_.c_str(), DFACC_READ)};
        EXPECT_TRUE(sd.valid());
        return update::planDimensionNames(sd.id(), path_, structureOf(swath, fields), swath);
    }

    TempDir temp_{"dimension_names"};
    std::string path_;
};

TEST_F(DimensionNamesTest, default_names_get_the_archives_and_every_other_name_is_kept) {
    struct Case {
        const char* label;
        void (*change)(fixture::Product& product);
        std::vector<std::string> renames;
        std::vector<std::string> kept;
    };
    const std::vector<std::string> every = {
        "Latitude/0 rows:Swath",  "Latitude/1 cols:Swath",  "Longitude/0 rows:Swath",
        "Longitude/1 cols:Swath", "Radiance/0 bands:Swath", "Radiance/1 rows:Swath", "Radiance/2 cols:Swath"};
    const Case cases[] = {
        {"default names", [](fixture::Product&) {}, every, {}},
        {"the archive's names already", [](fixture::Product& p) {
             for (fixture::Dataset& d : p.datasets) {
                 if (d.name == "Radiance") d.dimension_names = {"bands:Swath", "rows:Swath", "cols:Swath"};
                 if (d.name != "Radiance" && d.name != "Counts") d.dimension_names = {"rows:Swath", "cols:Swath"};
             }
         },
         {}, {}},
        {"a name of the chain's own", [](fixture::Product& p) { fixture::find(p, "Longitude")->dimension_names = {"", "pixels"}; },
         {"Latitude/0 rows:Swath", "Latitude/1 cols:Swath", "Longitude/0 rows:Swath", "Radiance/0 bands:Swath",
          "Radiance/1 rows:Swath", "Radiance/2 cols:Swath"},
         {"Longitude/1 pixels (cols:Swath)"}},
        // Shared by the chain, and named otherwise by the swath's second
        // field: the first rename names it.
        {"one dimension the fields name twice", [](fixture::Product& p) {
             fixture::find(p, "Latitude")->dimension_names = {"fakeDim_lines"};
             fixture::find(p, "Radiance")->dims = {4, 4, 5};
             fixture::find(p, "Radiance")->dimension_names = {"fakeDim_lines"};
         },
         {"Latitude/0 rows:Swath", "Latitude/1 cols:Swath", "Longitude/0 rows:Swath", "Longitude/1 cols:Swath",
          "Radiance/1 rows:Swath", "Radiance/2 cols:Swath"},
         {"Radiance/0 rows:Swath (bands:Swath)"}},
        // A field before gives the name to a dimension of another size: an
        // unlimited one (0 to the library), and one of another size, which
        // only an appendable first dimension can be once the fields agree
        // with their StructMetadata.0.
        {"an unlimited dimension", [](fixture::Product& p) { fixture::find(p, "Latitude")->dims = {0, 5}; },
         {"Latitude/0 rows:Swath", "Latitude/1 cols:Swath", "Longitude/1 cols:Swath", "Radiance/0 bands:Swath",
          "Radiance/2 cols:Swath"},
         {"Longitude/0 fakeDim2 (rows:Swath) size", "Radiance/1 fakeDim5 (rows:Swath) size"}},
        {"another size", [](fixture::Product& p) { fixture::find(p, "Radiance")->dims = {2, 4, 6}; },
         {"Latitude/0 rows:Swath", "Latitude/1 cols:Swath", "Longitude/0 rows:Swath", "Longitude/1 cols:Swath",
          "Radiance/0 bands:Swath", "Radiance/1 rows:Swath"},
         {"Radiance/2 fakeDim6 (cols:Swath) size"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fixture::Product product = swathProduct();
        c.change(product);
        ASSERT_TRUE(fixture::write(path_, product));
        const update::DimensionPlan planned = plan();
        EXPECT_EQ(planned.refusal, "");
        EXPECT_EQ(renamesOf(planned), c.renames);
        EXPECT_EQ(keptOf(planned), c.kept);
        EXPECT_EQ(planned.in_place, !c.renames.empty());
    }
}

TEST_F(DimensionNamesTest, a_dimension_with_a_scale_or_attributes_keeps_its_name) {
    for (const bool scale : {true, false}) {
        SCOPED_TRACE(scale ? "a scale" : "attributes");
        ASSERT_TRUE(fixture::write(path_, swathProduct()));
        {
            hdf::SdFile sd{SDstart(path_.c_str(), DFACC_RDWR)};
            hdf::SdDataset radiance{SDselect(sd.id(), SDnametoindex(sd.id(), "Radiance"))};
            const int32 bands = SDgetdimid(radiance.id(), 0);
            float32 values[] = {1.0f, 2.0f};
            ASSERT_NE(scale ? SDsetdimscale(bands, 2, DFNT_FLOAT32, values)
                            : SDsetdimstrs(bands, "Band", "none", nullptr),
                      hdf::kFail);
            ASSERT_TRUE(radiance.end());
            ASSERT_TRUE(sd.end());
        }
        // Longitude's dimensions, shared with Latitude's, would move it down
        // two places (see the test below): they keep theirs too.
        const update::DimensionPlan planned = plan();
        EXPECT_EQ(keptOf(planned),
                  (std::vector<std::string>{"Longitude/0 fakeDim2 (rows:Swath) scale", "Longitude/1 fakeDim3 (cols:Swath) scale",
                                            "Radiance/0 fakeDim4 (bands:Swath) scale"}));
        EXPECT_EQ(renamesOf(planned), (std::vector<std::string>{"Latitude/0 rows:Swath", "Latitude/1 cols:Swath",
                                                                "Radiance/1 rows:Swath", "Radiance/2 cols:Swath"}));
    }
}

// The library numbers a default name by its place among the dimensions it
// writes, and finds a scale by its dimension's name: a dimension shared
// before one with a scale would move it to another number, and lose the
// scale. Such a rename is not made.
TEST_F(DimensionNamesTest, a_rename_that_would_number_a_scale_anew_is_not_made) {
    ASSERT_TRUE(fixture::write(path_, swathProduct()));
    int16 scale[] = {10, 20, 30};
    {
        hdf::SdFile sd{SDstart(path_.c_str(), DFACC_RDWR)};
        hdf::SdDataset counts{SDselect(sd.id(), SDnametoindex(sd.id(), "Counts"))};
        ASSERT_NE(SDsetdimscale(SDgetdimid(counts.id(), 0), 3, DFNT_INT16, scale), hdf::kFail);
        ASSERT_TRUE(counts.end());
        ASSERT_TRUE(sd.end());
    }
    const ModelMeasure before = modelOf(path_);
    {
        hdf::SdFile sd{SDstart(path_.c_str(), DFACC_RDWR)};
        const update::DimensionPlan planned =
            update::planDimensionNames(sd.id(), path_, structureOf(kSwath, kFields), kSwath);
        EXPECT_EQ(renamesOf(planned),
                  (std::vector<std::string>{"Latitude/0 rows:Swath", "Latitude/1 cols:Swath", "Radiance/0 bands:Swath"}));
        EXPECT_EQ(keptOf(planned), (std::vector<std::string>{
                                       "Longitude/0 fakeDim2 (rows:Swath) scale", "Longitude/1 fakeDim3 (cols:Swath) scale",
                                       "Radiance/1 fakeDim5 (rows:Swath) scale", "Radiance/2 fakeDim6 (cols:Swath) scale"}));
        ASSERT_TRUE(update::nameDimensions(planned));
        ASSERT_TRUE(sd.end());
        EXPECT_EQ(static_cast<int64_t>(modelOf(path_).bytes) - static_cast<int64_t>(before.bytes), planned.model_change);
    }
    hdf::SdFile sd{SDstart(path_.c_str(), DFACC_READ)};
    hdf::SdDataset counts{SDselect(sd.id(), SDnametoindex(sd.id(), "Counts"))};
    int16 kept[3] = {};
    ASSERT_NE(SDgetdimscale(SDgetdimid(counts.id(), 0), kept), hdf::kFail);
    EXPECT_EQ(kept[2], 30);
    EXPECT_EQ(dimensionName(sd.id(), "Counts", 0), "fakeDim7");
}

TEST_F(DimensionNamesTest, fields_the_product_does_not_hold_as_described_are_passed_over) {
    ASSERT_TRUE(fixture::write(path_, swathProduct()));
    const update::DimensionPlan planned =
        plan({{"Missing", true, {"rows", "cols"}}, {"Radiance", false, {"rows", "cols"}}, {"Counts", false, {"bands"}}});
    EXPECT_EQ(planned.refusal, "");
    EXPECT_EQ(renamesOf(planned), std::vector<std::string>{"Counts/0 bands:Swath"});
    EXPECT_TRUE(planned.kept.empty());
}

// Before the first rename: a name no reader takes, and a name that a
// dimension of another size has already (the library refuses it, after the
// merges made before, which cannot be undone).
TEST_F(DimensionNamesTest, a_product_whose_names_cannot_be_given_is_refused_before_the_first) {
    struct Case {
        const char* label;
        void (*change)(fixture::Product& product);
        std::vector<Described> fields;
        std::string swath;
        std::string refusal;
    };
    const Case cases[] = {
        {"a name of 65 bytes", [](fixture::Product&) {}, kFields, std::string(60, 's'),
         "ERROR: PATH is left as it was: its field \"Latitude\" would give a dimension the name \"rows:" +
             std::string(60, 's') + "\", longer than the 64 bytes HDF4 readers take\n"},
        {"a dataset outside the swath has the name", [](fixture::Product& p) {
             fixture::find(p, "Counts")->dimension_names = {"cols:Swath"};
         },
         kFields, kSwath,
         "ERROR: PATH is left as it was: its field \"Latitude\" would give a dimension of size 5 the name "
         "\"cols:Swath\", which dataset \"Counts\" gives one of size 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fixture::Product product = swathProduct();
        c.change(product);
        ASSERT_TRUE(fixture::write(path_, product));
        update::DimensionPlan planned = plan(c.fields, c.swath);
        std::string expected = c.refusal;
        expected.replace(expected.find("PATH"), 4, path_);
        EXPECT_EQ(planned.refusal, expected);
        EXPECT_FALSE(update::nameDimensions(planned));
    }
    // 64 bytes are taken ("bands:" and 58).
    ASSERT_TRUE(fixture::write(path_, swathProduct()));
    EXPECT_EQ(plan(kFields, std::string(58, 's')).refusal, "");
}

// A dimension of no dataset, as the netCDF interface makes one, is one the
// library compares a new name with too.
TEST_F(DimensionNamesTest, a_name_the_file_gives_a_dimension_of_no_dataset_is_refused_at_another_size) {
    ASSERT_TRUE(fixture::write(path_, swathProduct()));
    const int cdf = ncopen(path_.c_str(), NC_WRITE);
    ASSERT_NE(cdf, -1);
    ASSERT_NE(ncredef(cdf), -1);
    ASSERT_NE(ncdimdef(cdf, "cols:Swath", 7), -1);
    ASSERT_NE(ncendef(cdf), -1);
    ASSERT_NE(ncclose(cdf), -1);
    EXPECT_EQ(plan().refusal, "ERROR: " + path_ + " is left as it was: its field \"Latitude\" would give a dimension of "
                              "size 5 the name \"cols:Swath\", which the file gives one of size 7\n");
}

// What the renames change in the model is what the library writes: a
// session that only renames has the whole model written again, with the
// change counted, and nothing else.
TEST_F(DimensionNamesTest, the_renames_are_stored_and_change_the_model_by_what_was_counted) {
    struct Case {
        const char* label;
        void (*change)(fixture::Product& product);
        bool in_place;
    };
    const Case cases[] = {
        {"default names", [](fixture::Product&) {}, true},
        // Every rename merges into a dimension of the name: the library marks
        // nothing changed unless told.
        {"the first field named by the chain", [](fixture::Product& p) {
             fixture::find(p, "Latitude")->dimension_names = {"rows:Swath", "cols:Swath"};
             fixture::find(p, "Radiance")->dimension_names = {"bands:Swath"};
         },
         false},
        // And the default names after them move down.
        {"datasets after the swath's", [](fixture::Product& p) {
             for (int i = 0; i < 8; ++i) p.datasets.push_back({"Extra" + std::to_string(i), DFNT_INT8, {1}, false, {}});
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fixture::Product product = swathProduct();
        c.change(product);
        ASSERT_TRUE(fixture::write(path_, product));
        const ModelMeasure before = modelOf(path_);
        {
            hdf::SdFile sd{SDstart(path_.c_str(), DFACC_RDWR)};
            const update::DimensionPlan planned =
                update::planDimensionNames(sd.id(), path_, structureOf(kSwath, kFields), kSwath);
            ASSERT_FALSE(planned.renames.empty());
            EXPECT_EQ(planned.in_place, c.in_place);
            ASSERT_TRUE(update::nameDimensions(planned));
            ASSERT_TRUE(sd.end());
            const ModelMeasure after = modelOf(path_);
            EXPECT_EQ(static_cast<int64_t>(after.bytes) - static_cast<int64_t>(before.bytes), planned.model_change);
            EXPECT_EQ(after.end - before.end, after.bytes);
        }
        hdf::SdFile sd{SDstart(path_.c_str(), DFACC_READ)};
        for (const Described& field : kFields) {
            for (size_t i = 0; i < field.dims.size(); ++i) {
                EXPECT_EQ(dimensionName(sd.id(), field.name, static_cast<int32>(i)), field.dims[i] + ":" + kSwath)
                    << field.name << " " << i;
            }
        }
        // A plan on the stored product has nothing to do.
        EXPECT_TRUE(update::planDimensionNames(sd.id(), path_, structureOf(kSwath, kFields), kSwath).renames.empty());
    }
}

}  // namespace
}  // namespace swathnote::testing
