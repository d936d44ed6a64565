// What the library does with the names of dimensions, on which the names a
// store gives a swath's dimensions rest: how it numbers a session's
// dimensions, when a name shares a dimension or is refused, which renames
// mark its model changed, what a scale makes of a rename, and what it writes
// for the dimensions of its model.

#include "hdf/scoped_id.hpp"
#include "store/objects.hpp"
#include "store/room.hpp"
#include "tests/support/model_measure.hpp"
#include "tests/hdf4/test_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace swathnote {
namespace {

using hdf4_test::contents;
using hdf4_test::testDir;

// A file of two unwritten datasets, "a" [4][5] and "b" [4][6], their
// dimensions of the library's default names.
bool writeTwoDatasets(const std::string& path) {
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_CREATE)};
    int32 a[] = {4, 5};
    int32 b[] = {4, 6};
    hdf::SdDataset first{SDcreate(sd.id(), "a", DFNT_INT16, 2, a)};
    hdf::SdDataset second{SDcreate(sd.id(), "b", DFNT_INT16, 2, b)};
    return first.end() && second.end() && sd.end();
}

int32 dimensionId(int32 sd_id, const char* dataset, int32 dimension) {
    hdf::SdDataset sds{SDselect(sd_id, SDnametoindex(sd_id, dataset))};
    return SDgetdimid(sds.id(), dimension);
}

std::string dimensionName(int32 id) {
    char name[H4_MAX_NC_NAME + 1] = {};
    int32 size = 0;
    int32 type = 0;
    int32 attributes = 0;
    if (SDdiminfo(id, name, &size, &type, &attributes) == hdf::kFail) return "<none>";
    return name;
}

std::string dimensionName(const std::string& path, const char* dataset, int32 dimension) {
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    return dimensionName(dimensionId(sd.id(), dataset, dimension));
}

// The names of the file's vgroups of class "Dim0.0", in their order.
std::vector<std::string> dimensionVgroups(const std::string& path) {
    std::vector<std::string> names;
    hdf::VFile file(path.c_str(), DFACC_READ);
    for (int32 ref = Vgetid(file.id(), -1); ref != hdf::kFail; ref = Vgetid(file.id(), ref)) {
        hdf::Vgroup vgroup{Vattach(file.id(), ref, "r")};
        char cls[VGNAMELENMAX + 1] = {};
        Vgetclass(vgroup.id(), cls);
        // Another vgroup's name may be longer (the file's own, its path).
        uint16 length = 0;
        if (std::string(cls) != "Dim0.0" || Vgetnamelen(vgroup.id(), &length) == hdf::kFail) continue;
        std::string name(length + 1u, '\0');
        Vgetname(vgroup.id(), name.data());
        names.emplace_back(name.c_str());
    }
    return names;
}

TEST(dimension_name_test, a_dimension_id_holds_its_place_among_the_sessions_dimensions) {
    const std::string path = testDir() + "two.hdf";
    ASSERT_TRUE(writeTwoDatasets(path));
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    ASSERT_TRUE(sd.valid());
    const int32 first = dimensionId(sd.id(), "a", 0);
    ASSERT_NE(first, hdf::kFail);
    // Each dimension's low 16 bits are its place: the file's first four.
    const char* datasets[] = {"a", "a", "b", "b"};
    for (int32 place = 0; place < 4; ++place) {
        SCOPED_TRACE(place);
        const int32 id = dimensionId(sd.id(), datasets[place], place % 2);
        EXPECT_EQ(id & 0xffff, place);
        EXPECT_EQ(id & ~0xffff, first & ~0xffff);
        EXPECT_EQ(dimensionName(id), "fakeDim" + std::to_string(place));
    }
    // Past the last place there is no dimension.
    EXPECT_EQ(dimensionName((first & ~0xffff) | 4), "<none>");
}

TEST(dimension_name_test, a_name_another_dimension_has_shares_it_at_its_size_and_fails_at_another) {
    const std::string path = testDir() + "two.hdf";
    ASSERT_TRUE(writeTwoDatasets(path));
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
        ASSERT_NE(SDsetdimname(dimensionId(sd.id(), "a", 0), "scans"), hdf::kFail);
        ASSERT_NE(SDsetdimname(dimensionId(sd.id(), "b", 0), "scans"), hdf::kFail);
        ASSERT_NE(SDsetdimname(dimensionId(sd.id(), "a", 1), "frames"), hdf::kFail);
        // "b"'s second dimension holds 6, "frames" 5.
        EXPECT_EQ(SDsetdimname(dimensionId(sd.id(), "b", 1), "frames"), hdf::kFail);
        EXPECT_EQ(dimensionName(dimensionId(sd.id(), "b", 1)), "fakeDim3");
        ASSERT_TRUE(sd.end());
    }
    EXPECT_EQ(dimensionName(path, "a", 0), "scans");
    EXPECT_EQ(dimensionName(path, "b", 0), "scans");
    EXPECT_EQ(dimensionName(path, "a", 1), "frames");
    // The two share one dimension, written once; the default name left is
    // numbered by its place among those written.
    EXPECT_EQ(dimensionVgroups(path), (std::vector<std::string>{"scans", "frames", "fakeDim2"}));
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    EXPECT_EQ(dimensionId(sd.id(), "a", 0), dimensionId(sd.id(), "b", 0));
}

// The library writes its model again at the end of a session only once it
// is marked changed. A rename in place marks it, even to the name the
// dimension has; a rename into a dimension that has the name does not.
TEST(dimension_name_test, only_a_rename_in_place_marks_the_model_changed) {
    struct Case {
        const char* label;
        bool writes;
        void (*rename)(int32 sd_id);
    };
    const Case cases[] = {
        {"a new name", true, [](int32 sd) { SDsetdimname(dimensionId(sd, "a", 0), "scans"); }},
        {"the name it has", true, [](int32 sd) { SDsetdimname(dimensionId(sd, "a", 1), "fakeDim1"); }},
        {"the name of another dimension of its size", false,
         [](int32 sd) { SDsetdimname(dimensionId(sd, "b", 0), "named"); }},
        {"a refused name", false, [](int32 sd) { SDsetdimname(dimensionId(sd, "b", 1), "named"); }},
    };
    const std::string path = testDir() + "two.hdf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(writeTwoDatasets(path));
        {
            // "named": "a"'s first dimension, of 4.
            hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
            ASSERT_NE(SDsetdimname(dimensionId(sd.id(), "a", 0), "named"), hdf::kFail);
            ASSERT_TRUE(sd.end());
        }
        const std::string before = contents(path);
        {
            hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
            c.rename(sd.id());
            ASSERT_TRUE(sd.end());
        }
        EXPECT_EQ(contents(path) != before, c.writes);
    }
}

TEST(dimension_name_test, a_rename_loses_the_scale_and_leaves_its_dataset_behind) {
    const std::string path = testDir() + "two.hdf";
    ASSERT_TRUE(writeTwoDatasets(path));
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
        const int32 id = dimensionId(sd.id(), "a", 0);
        ASSERT_NE(SDsetdimname(id, "scans"), hdf::kFail);
        int32 scale[] = {1, 2, 3, 4};
        ASSERT_NE(SDsetdimscale(id, 4, DFNT_INT32, scale), hdf::kFail);
        ASSERT_TRUE(sd.end());
    }
    const auto scaleType = [&] {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
        char name[H4_MAX_NC_NAME + 1] = {};
        int32 size = 0;
        int32 type = 0;
        int32 attributes = 0;
        SDdiminfo(dimensionId(sd.id(), "a", 0), name, &size, &type, &attributes);
        return type;
    };
    ASSERT_EQ(scaleType(), DFNT_INT32);
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
        ASSERT_NE(SDsetdimname(dimensionId(sd.id(), "a", 0), "scans:swath"), hdf::kFail);
        ASSERT_TRUE(sd.end());
    }
    EXPECT_EQ(scaleType(), 0);
    // The scale's dataset stays, named as the dimension was, with its values,
    // the scale of no dimension.
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    const int32 index = SDnametoindex(sd.id(), "scans");
    ASSERT_NE(index, hdf::kFail);
    hdf::SdDataset left{SDselect(sd.id(), index)};
    int32 values[4] = {};
    int32 start[] = {0};
    int32 edges[] = {4};
    ASSERT_NE(SDreaddata(left.id(), start, nullptr, edges, values), hdf::kFail);
    EXPECT_EQ(values[3], 4);
    EXPECT_EQ(dimensionName(dimensionId(sd.id(), "a", 0)), "scans:swath");
}

// The dimensions' part of the model, as the store counts it, against what
// the library writes: renamed in place, shared, a name longer than a vdata's
// 64 bytes, an unlimited and a compatible dimension, and default names that
// move down past a power of ten once a dimension is shared.
TEST(dimension_model_test, what_the_library_writes_for_its_dimensions_is_what_the_store_counts) {
    const std::string path = testDir() + "dims.hdf";
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_CREATE)};
        int32 a[] = {4, 5};
        int32 u[] = {SD_UNLIMITED, 3};
        int32 c[] = {7};
        int32 z[] = {1, 1, 1, 1, 1, 1, 1, 1};
        for (const auto& [name, rank, dims] : {std::tuple{"a", 2, a}, std::tuple{"u", 2, u}, std::tuple{"c", 1, c},
                                               std::tuple{"b", 2, a}, std::tuple{"z", 8, z}}) {
            hdf::SdDataset sds{SDcreate(sd.id(), name, DFNT_INT16, rank, dims)};
            ASSERT_TRUE(sds.valid());
            if (std::string(name) == "c") {
                ASSERT_NE(SDsetdimval_comp(SDgetdimid(sds.id(), 0), SD_DIMVAL_BW_COMP), hdf::kFail);
            }
        }
        ASSERT_TRUE(sd.end());
    }
    std::vector<std::string> names;
    for (int i = 0; i < 15; ++i) names.push_back("fakeDim" + std::to_string(i));
    std::vector<store::ModelDimension> dimensions = {
        {names[0], 4, false}, {names[1], 5, false}, {names[2], 0, false}, {names[3], 3, false},
        {names[4], 7, true},  {names[5], 4, false}, {names[6], 5, false}};
    for (size_t i = 7; i < 15; ++i) dimensions.push_back({names[i], 1, false});
    const testing::ModelMeasure before = testing::modelOf(path);
    const uint64_t counted_before = store::dimensionModelBytes(dimensions);

    const std::string long_name(70, 'x');
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
        ASSERT_NE(SDsetdimname(dimensionId(sd.id(), "a", 0), "rows"), hdf::kFail);
        ASSERT_NE(SDsetdimname(dimensionId(sd.id(), "b", 0), "rows"), hdf::kFail);
        ASSERT_NE(SDsetdimname(dimensionId(sd.id(), "a", 1), long_name.c_str()), hdf::kFail);
        ASSERT_NE(SDsetdimname(dimensionId(sd.id(), "u", 0), "records"), hdf::kFail);
        ASSERT_NE(SDsetdimname(dimensionId(sd.id(), "c", 0), "compatible"), hdf::kFail);
        ASSERT_TRUE(sd.end());
    }
    dimensions[0].name = "rows";
    dimensions[5].name = "rows";
    dimensions[1].name = long_name;
    dimensions[2].name = "records";
    dimensions[4].name = "compatible";
    const testing::ModelMeasure after = testing::modelOf(path);
    const int64_t change = static_cast<int64_t>(store::dimensionModelBytes(dimensions)) -
                           static_cast<int64_t>(counted_before);
    EXPECT_EQ(static_cast<int64_t>(after.bytes) - static_cast<int64_t>(before.bytes), change);
    // The store appends the whole model again.
    EXPECT_EQ(after.end - before.end, after.bytes);
    EXPECT_EQ(dimensionName(path, "z", 7), "fakeDim13");
}

}  // namespace
}  // namespace swathnote
