// The swath vgroup tree: the field list, absent datasets, and completing a
// swath that the product already holds.

#include <algorithm>
#include <cstring>

#include "tests/tool/tool_test.hpp"
#include "tests/support/prebuilt.hpp"

namespace swathnote::testing {
namespace {

using namespace std::string_literals;

// Checks the vgroup tree that a run builds around a product's datasets, both from nothing and on
// top of a swath already there. The tests prepare a field list and a product, run the tool, then
// compare the lines after the metadata reports with swathLines() and the stored tree with
// swathTree(). Both checks are needed, as some gaps show in the tree and not in the output. A new
// swath gets its children in the order geolocation, data, attributes; in an existing one, what is
// missing is added behind what it holds.
constexpr char kL1b[] = "MODIS_SWATH_Type_L1B";

// swathLines() looks for the line that reports ArchiveMetadata as written, so a test using it must
// leave that template in place. tree() gives the expected text for a swath with its three children
// in creation order. Its arguments are member lists that begin with a blank, such as "
// sds:Latitude", or are empty for a vgroup without members. Trees with a child missing or in
// another place are spelled out in their tests.
class SwathTest : public ToolTest {
  protected:
    // Output after the metadata lines.
    static std::string swathLines(const ToolRun& result) {
        const size_t from = result.output.find("Append ArchiveMetadata \t:OK\n");
        if (from == std::string::npos) return "<no archive line>";
        return result.output.substr(from + std::strlen("Append ArchiveMetadata \t:OK\n"));
    }
    static std::string tree(const std::string& geolocation, const std::string& data) {
        return std::string(kL1b) + " [SWATH]: Geolocation Fields, Data Fields, Swath Attributes\n" +
               "  Geolocation Fields [SWATH Vgroup]:" + geolocation + "\n" +
               "  Data Fields [SWATH Vgroup]:" + data + "\n" + "  Swath Attributes [SWATH Vgroup]:\n";
    }
};

// Each line of the list is taken as a dataset name exactly as it stands, apart from its line end.
// A name that is not in the product is reported and skipped, and the exit code stays 0.
TEST_F(SwathTest, field_list_lines_are_dataset_names) {
    const std::string long_name(120, 'L');
    fixture::Product product = fixture::productOf(fixture::kMod02qkm, 2);
    // The product holds this dataset in each round, but it is linked only where the list names it.
    product.datasets.push_back({long_name, DFNT_UINT8, {4, 8}, false, {}});

    struct Case {
        const char* label;
        std::string list;
        std::string lines;
        std::string data_members;
    };
    // A line feed ends a line and does not start another, so "A\nB\n" is two names, while an empty
    // line in between is a name of its own. A zero byte cuts only its own line here, unlike in a
    // metadata template, where it ends the whole text. The heading is printed even for an empty
    // list.
    const Case cases[] = {
        {"absent dataset", "EV_250_RefSB\nNoSuchField\nBand_250M\n",
         "\t\"EV_250_RefSB\" : OK\n\t\"NoSuchField\" : ERROR - SDS absent\n\t\"Band_250M\" : OK\n",
         " sds:EV_250_RefSB, sds:Band_250M"},
        {"listed twice is linked twice", "Band_250M\nBand_250M\n",
         "\t\"Band_250M\" : OK\n\t\"Band_250M\" : OK\n", " sds:Band_250M, sds:Band_250M"},
        {"last line without line feed", "EV_250_RefSB\nBand_250M", "\t\"EV_250_RefSB\" : OK\n\t\"Band_250M\" : OK\n",
         " sds:EV_250_RefSB, sds:Band_250M"},
        {"crlf line ends", "EV_250_RefSB\r\nBand_250M\r\n", "\t\"EV_250_RefSB\" : OK\n\t\"Band_250M\" : OK\n",
         " sds:EV_250_RefSB, sds:Band_250M"},
        {"empty line is an absent name", "Band_250M\n\nBand_250M\n",
         "\t\"Band_250M\" : OK\n\t\"\" : ERROR - SDS absent\n\t\"Band_250M\" : OK\n",
         " sds:Band_250M, sds:Band_250M"},
        {"blanks belong to the name", " Band_250M\nBand_250M \n",
         "\t\" Band_250M\" : ERROR - SDS absent\n\t\"Band_250M \" : ERROR - SDS absent\n", ""},
        {"a long name stays one name", long_name + "\n", "\t\"" + long_name + "\" : OK\n", " sds:" + long_name},
        {"a zero byte ends its line's name", "Band_250M\0junk\nEV_250_RefSB\n"s,
         "\t\"Band_250M\" : OK\n\t\"EV_250_RefSB\" : OK\n", " sds:Band_250M, sds:EV_250_RefSB"},
        {"empty list", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeTemplate("MOD02QKM.DataVGroup", c.list);
        // The product has to be new in each round. On one that already has its swath the tool
        // prints no "created" line and reports datasets linked before instead of linking them
        // again.
        const std::string path = writeProduct(product);
        const ToolRun result = run(path);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(swathLines(result), std::string("OK: Vgroup ") + kL1b +
                                          " created\nPopulating Swath Data Vgroup: \n" + c.lines);
        EXPECT_EQ(swathTree(path, kL1b), tree(" sds:Latitude, sds:Longitude", c.data_members));
    }
}

// An empty list is accepted, but a missing one gives exit code 1 and an error in place of the
// "Populating" heading. The Data Fields vgroup is still made and stays empty, and Swath Attributes
// follows it.
TEST_F(SwathTest, missing_field_list_still_builds_the_children) {
    removeTemplate("MOD021KM.DataVGroup");
    const std::string path = writeProduct(fixture::kMod021km);
    const ToolRun result = run(path);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(swathLines(result), std::string("OK: Vgroup ") + kL1b + " created\n" +
                                      "ERROR opening DataVGroup template: \n[" + toolDir() +
                                      "MOD021KM.DataVGroup]\nDataVGroup was not written !\n");
    EXPECT_EQ(swathTree(path, kL1b), tree(" sds:Latitude, sds:Longitude", ""));
}

// Latitude is linked first, and if it is absent Longitude is not tried. Neither gap changes the
// output or the exit code, so only the tree comparison can show it.
TEST_F(SwathTest, absent_geolocation_datasets_leave_their_vgroup_short) {
    struct Case {
        const char* label;
        const char* removed;
        std::string geolocation;
    };
    const Case cases[] = {
        {"no Latitude: Longitude is not linked either", "Latitude", ""},
        {"no Longitude", "Longitude", " sds:Latitude"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fixture::Product product = fixture::productOf(fixture::kMod02hkm, 2);
        auto& datasets = product.datasets;
        // remove_if() only moves the kept datasets to the front; erase() then cuts off the rest.
        // Without it the list would keep its old length.
        datasets.erase(std::remove_if(datasets.begin(), datasets.end(),
                                      [&](const fixture::Dataset& d) { return d.name == c.removed; }),
                       datasets.end());
        const std::string path = writeProduct(product);
        const ToolRun result = run(path);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.output, expectedOutput(fixture::kMod02hkm, path));
        EXPECT_EQ(swathTree(path, kL1b), tree(c.geolocation, " sds:EV_500_RefSB, sds:EV_250_Aggr500_RefSB"));
    }
}

// Makes one of the four vgroup creations fail in each round. No swath gives exit code 1 and ends
// the work. Missing geolocation fields are only reported. Missing data fields or attributes give
// 3, which also replaces the 1 of a missing field list.
TEST_F(SwathTest, vgroups_that_cannot_be_created) {
    struct Case {
        const char* label;
        const char* failing;  // which creations fail: 1 swath, 2 geolocation, 3 data, 4 attributes
        bool field_list;
        int exit_code;
        std::string lines;
        std::string tree;
    };
    const std::string created = std::string("OK: Vgroup ") + kL1b + " created\n";
    const std::string populated = "Populating Swath Data Vgroup: \n\t\"EV_250_RefSB\" : OK\n\t\"Band_250M\" : OK\n";
    const std::string missing_list = "ERROR opening DataVGroup template: \n[" + toolDir() +
                                     "MOD02QKM.DataVGroup]\nDataVGroup was not written !\n";
    const std::string top = std::string(kL1b) + " [SWATH]:";
    const std::string geo = "  Geolocation Fields [SWATH Vgroup]: sds:Latitude, sds:Longitude\n";
    const std::string data = "  Data Fields [SWATH Vgroup]: sds:EV_250_RefSB, sds:Band_250M\n";
    const std::string attrs = "  Swath Attributes [SWATH Vgroup]:\n";
    // When the data vgroup fails, the field list is not even opened: there is no "Populating"
    // line, and no error in the case where the list is missing. Swath Attributes is still created
    // after that failure. The trees are written out because tree() would list three children.
    const Case cases[] = {
        {"swath", "1", true, 1, "", ""},
        {"geolocation fields: reported, the run goes on", "2", true, 0,
         created + "ERROR creating Geolocation fields\n" + populated,
         top + " Data Fields, Swath Attributes\n" + data + attrs},
        {"data fields", "3", true, 3, created + "ERROR creating Data fields\n",
         top + " Geolocation Fields, Swath Attributes\n" + geo + attrs},
        {"swath attributes", "4", true, 3, created + populated + "ERROR creating Swath Attributes\n",
         top + " Geolocation Fields, Data Fields\n" + geo + data},
        {"swath attributes win over a missing field list", "4", false, 3,
         created + missing_list + "ERROR creating Swath Attributes\n",
         top + " Geolocation Fields, Data Fields\n" + geo + "  Data Fields [SWATH Vgroup]:\n"},
        {"data fields and a missing field list", "3", false, 3, created + "ERROR creating Data fields\n",
         top + " Geolocation Fields, Swath Attributes\n" + geo + attrs},
    };
    // The shim replaces the library's Vattach only in a worker that loads the
    // library shared; the one the tool ships may have it linked in.
    copyFile(SWATHNOTE_SHARED_WORKER_BINARY, toolDir() + "swathnote-worker");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Written again in each round, so that a list removed for one case does not stay missing
        // for the next.
        writeTemplate("MOD02QKM.DataVGroup", "EV_250_RefSB\nBand_250M\n");
        if (!c.field_list) removeTemplate("MOD02QKM.DataVGroup");
        const std::string path = writeProduct(fixture::kMod02qkm);
        ToolOptions failing = options();
        // LD_PRELOAD makes the shim's Vattach be found before the library's, and the second
        // variable tells it which creation to refuse. Both are set in the options of this run
        // only.
        failing.environment = {{"LD_PRELOAD", FAIL_VATTACH_LIBRARY}, {"SWATHNOTE_FAIL_VATTACH", c.failing}};
        const ToolRun result = run(path, failing);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(swathLines(result), c.lines);
        EXPECT_EQ(swathTree(path, kL1b), c.tree);
    }
}

// A swath found by name is filled up in place. Children and links already there keep their
// position, and new ones go behind them.
TEST_F(SwathTest, an_existing_swath_is_completed_not_duplicated) {
    // An L1B swath holding only its "Data Fields", with one dataset linked;
    // and a "Data Fields" vgroup elsewhere, which is not the swath's.
    const std::string path = writeProduct(fixture::kMod021km);
    ASSERT_TRUE(prebuild(path, [](Prebuilt& prebuilt) {
        // Made before the swath's own vgroup of the same name, so a search by name alone would
        // meet this one first. The front() calls below count on that order as well.
        const int32 stray = prebuilt.vgroup("Data Fields", "SWATH Vgroup");
        prebuilt.link(stray, "Height");
        const int32 swath = prebuilt.vgroup(kL1b, "SWATH");
        const int32 data = prebuilt.vgroup("Data Fields", "SWATH Vgroup", swath);
        prebuilt.link(data, "EV_1KM_Emissive");
    }));
    const auto stray_before = vgroupsNamed(path, "Data Fields").front();

    const ToolRun result = run(path);
    EXPECT_EQ(result.exit_code, 0);
    // There is no "created" line, since the swath was found. The reports follow the field list,
    // and a dataset already linked is named there without counting as a failure.
    EXPECT_EQ(swathLines(result),
              "Populating Swath Data Vgroup: \n"
              "\t\"EV_1KM_RefSB\" : OK\n"
              "\t\"EV_1KM_Emissive\" : already exists or can not be added\n"
              "\t\"SolarZenith\" : OK\n");
    EXPECT_EQ(vgroupsNamed(path, kL1b).size(), 1u);
    // Data Fields comes first because it was there before the run. Inside it EV_1KM_Emissive leads
    // for the same reason, although the list names EV_1KM_RefSB first.
    EXPECT_EQ(swathTree(path, kL1b),
              std::string(kL1b) + " [SWATH]: Data Fields, Geolocation Fields, Swath Attributes\n" +
                  "  Data Fields [SWATH Vgroup]: sds:EV_1KM_Emissive, sds:EV_1KM_RefSB, sds:SolarZenith\n"
                  "  Geolocation Fields [SWATH Vgroup]: sds:Latitude, sds:Longitude\n"
                  "  Swath Attributes [SWATH Vgroup]:\n");
    const auto stray_after = vgroupsNamed(path, "Data Fields").front();
    // The same ref and members mean that the outside vgroup was neither replaced nor filled.
    EXPECT_EQ(stray_after.ref, stray_before.ref);
    EXPECT_EQ(stray_after.members, stray_before.members);

    // Completed, the product is left as it is by a further run.
    const std::string completed = readFile(path);
    EXPECT_EQ(run(path).exit_code, 0);
    // Compares the file byte for byte, so rewriting the metadata with the same values must not
    // change it either. EXPECT_TRUE keeps a failure from printing two binary files.
    EXPECT_TRUE(readFile(path) == completed);
}

// With no children to keep, the swath ends up in the same order as a new one. Only the missing
// "created" line tells the two runs apart.
TEST_F(SwathTest, a_bare_swath_vgroup_gets_its_three_children) {
    const std::string path = writeProduct(fixture::kMod03);
    ASSERT_TRUE(prebuild(path, [](Prebuilt& prebuilt) { prebuilt.vgroup("MODIS_Swath_Type_GEO", "SWATH"); }));
    const ToolRun result = run(path);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(swathLines(result),
              "Populating Swath Data Vgroup: \n\t\"Height\" : OK\n\t\"SensorZenith\" : OK\n\t\"gflags\" : OK\n");
    EXPECT_EQ(vgroupsNamed(path, "MODIS_Swath_Type_GEO").size(), 1u);
    EXPECT_EQ(swathTree(path, "MODIS_Swath_Type_GEO"),
              "MODIS_Swath_Type_GEO [SWATH]: Geolocation Fields, Data Fields, Swath Attributes\n"
              "  Geolocation Fields [SWATH Vgroup]: sds:Latitude, sds:Longitude\n"
              "  Data Fields [SWATH Vgroup]: sds:Height, sds:SensorZenith, sds:gflags\n"
              "  Swath Attributes [SWATH Vgroup]:\n");
}

}  // namespace
}  // namespace swathnote::testing
