// The tool as a whole: command line, recognition, a complete run on every
// kind, where templates are looked for, and products it must not touch.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tests/tool/tool_test.hpp"
#include "tests/support/netcdf.hpp"

namespace swathnote::testing {
namespace {

// The two names differ in case as well ("Swath" against "SWATH"), and the tree and output checks
// compare them exactly. kMod01 would get the Level-1B name here although it has no swath, so
// callers handle that kind before they ask.
const char* swathOf(int kind) {
    return kind == fixture::kMod03 ? "MODIS_Swath_Type_GEO" : "MODIS_SWATH_Type_L1B";
}

// The text opens with the banner, as for a run on this one product. A run on several products
// prints the banner once, so the test of later arguments cuts it off with substr. The space before
// the first newline is part of the expected message.
std::string notAccepted(const std::string& path) {
    return std::string(kBanner) + "ERROR: File " + path +
           " \ncan not be opened or it is not an acceptable MODIS product\n";
}

using ToolRunTest = ToolTest;

TEST_F(ToolRunTest, without_argument_prints_usage) {
    const ToolRun result = runTool(options(), {});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, std::string(kBanner) +
                                 "Usage: swathnote mod_product_file\n\nwarning: product file must be writable !\n");
    EXPECT_EQ(result.errors, "");
}

// Two scan counts are run so that a number fixed in the tool can't pass: 2 scans must give
// "scans=2" and rows=20, 3 scans "scans=3" and rows=30. The loop steps through the kinds as
// consecutive integers from kMod01 to kMod02qkm.
TEST_F(ToolRunTest, every_kind_gets_its_metadata_and_swath) {
    for (int kind = fixture::kMod01; kind <= fixture::kMod02qkm; ++kind) {
        for (int nscans : {2, 3}) {
            SCOPED_TRACE(std::string(shortName(kind)) + " scans " + std::to_string(nscans));
            // The products of all iterations share one temporary directory, so the name carries
            // both the kind and the scan count, for example MOD021KM3.hdf.
            const std::string path = writeProduct(fixture::productOf(kind, nscans),
                                                  std::string(shortName(kind)) + std::to_string(nscans) + ".hdf");
            const ToolRun result = run(path);
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_EQ(result.output, expectedOutput(kind, path));
            EXPECT_EQ(result.errors, "");

            EXPECT_EQ(textAttribute(path, "CoreMetadata.0"), expectedCore(kind, nscans));
            EXPECT_EQ(textAttribute(path, "ArchiveMetadata.0"), expectedArchive(kind));
            // kMod01 has neither a StructMetadata nor a DataVGroup template. The two attributes
            // above are all it gets, and the checks for a swath below must be skipped.
            if (kind == fixture::kMod01) {
                EXPECT_EQ(textAttribute(path, "HDFEOSVersion"), "<absent>");
                EXPECT_EQ(textAttribute(path, "StructMetadata.0"), "<absent>");
                EXPECT_TRUE(vgroups(path).empty());
                continue;
            }
            EXPECT_EQ(textAttribute(path, "HDFEOSVersion"), "HDFEOS_V2.6");
            EXPECT_EQ(textAttribute(path, "StructMetadata.0"), expectedStruct(kind, nscans));

            std::string tree = std::string(swathOf(kind)) +
                               " [SWATH]: Geolocation Fields, Data Fields, Swath Attributes\n"
                               "  Geolocation Fields [SWATH Vgroup]: sds:Latitude, sds:Longitude\n"
                               "  Data Fields [SWATH Vgroup]:";
            const auto fields = dataFields(kind);
            // The separator depends on the position: a space before the first field, a comma and a
            // space before later ones. For kMod02hkm the line ends in " sds:EV_500_RefSB,
            // sds:EV_250_Aggr500_RefSB".
            for (size_t i = 0; i < fields.size(); ++i) tree += (i ? ", sds:" : " sds:") + fields[i];
            tree += "\n  Swath Attributes [SWATH Vgroup]:\n";
            EXPECT_EQ(swathTree(path, swathOf(kind)), tree);
            // Four are the swath and its three children. The tree follows a swath by name, so this
            // count is what shows a vgroup left over elsewhere in the file.
            EXPECT_EQ(vgroups(path).size(), 4u);
        }
    }
}

TEST_F(ToolRunTest, metadata_is_written_as_char8_without_terminating_zero) {
    // With 203 scans the row count becomes 10 * 203 = 2030, so the text put in has four digits
    // where the other tests have two.
    const std::string path = writeProduct(fixture::kMod021km, 203);
    ASSERT_EQ(run(path).exit_code, 0);
    for (const char* name : {"HDFEOSVersion", "StructMetadata.0", "CoreMetadata.0", "ArchiveMetadata.0"}) {
        SCOPED_TRACE(name);
        const auto attribute = globalAttribute(path, name);
        ASSERT_TRUE(attribute.has_value());
        EXPECT_EQ(attribute->type, DFNT_CHAR8);
        // The stored count has to be the length of the text itself. "HDFEOS_V2.6" has 11
        // characters, so a count of 12 would mean that the C string's terminating zero was stored
        // with it.
        EXPECT_EQ(attribute->count, static_cast<int32>(attribute->bytes.size()));
        EXPECT_NE(attribute->bytes.back(), '\0');
    }
    EXPECT_EQ(globalAttribute(path, "HDFEOSVersion")->count, 11);
    EXPECT_EQ(textAttribute(path, "StructMetadata.0"), "STRUCT MOD021KM rows=2030 geo=271\n");
}

// Every argument after the first is a product, even one that looks like an
// option; each product's lines end with its code (tests/tool/
// many_products_test.cpp has the rest).
TEST_F(ToolRunTest, every_later_argument_is_a_product) {
    const std::string path = writeProduct(fixture::kMod02qkm);
    const std::string missing = dir() + "missing.hdf";
    const ToolRun result = runTool(options(), {path, missing, "--flag"});
    // The run as a whole ends with 2 although its first product got 0: a product that was
    // converted doesn't hide a later one that was turned away.
    EXPECT_EQ(result.exit_code, 2);
    // expectedOutput brings the only banner, so it is cut from the two messages that follow.
    // "--flag" is reported as a file name like the missing path before it.
    EXPECT_EQ(result.output, expectedOutput(fixture::kMod02qkm, path) + path + ": exit code 0\n" +
                                 notAccepted(missing).substr(std::strlen(kBanner)) + missing + ": exit code 2\n" +
                                 notAccepted("--flag").substr(std::strlen(kBanner)) + "--flag: exit code 2\n");
    // The failures that come after must not undo or cut short what was done to the first product.
    EXPECT_TRUE(convertedCompletely(path, fixture::kMod02qkm, 2));
}

TEST_F(ToolRunTest, rejected_files_are_left_untouched) {

    // A complete 1 km product except for EV_1KM_RefSB. The other datasets stay, so the test shows
    // that they don't make a file acceptable by themselves.
    fixture::Product no_marker = fixture::productOf(fixture::kMod021km, 2);
    auto& datasets = no_marker.datasets;
    datasets.erase(std::remove_if(datasets.begin(), datasets.end(),
                                  [](const fixture::Dataset& d) { return d.name == "EV_1KM_RefSB"; }),
                   datasets.end());
    // "ev_250m" differs from the Level-1A marker only in case, so this product is refused only if
    // names are compared exactly. It has a scan count too, so the lack of one can't be the reason.
    fixture::Product lower_case;
    lower_case.datasets = {{"ev_250m", DFNT_INT16, {2, 40}, false, {}}, {"Latitude", DFNT_FLOAT32, {20, 1354}, false, {}}};
    lower_case.globals = {fixture::values<int32>("Number of Scans", DFNT_INT32, {2})};

    struct Case {
        const char* label;
        std::string path;
    };
    const std::string text_file = dir() + "notes.txt";
    writeFile(text_file, "not an HDF file\n");
    const std::string empty_file = dir() + "empty.hdf";
    writeFile(empty_file, "");
    const std::string netcdf_file = dir() + "netcdf.nc";
    writeFile(netcdf_file, netcdf3File(""));
    // A netCDF file that the library would take for a 1 km product, and
    // destroy when writing it.
    const std::string netcdf_marker = dir() + "netcdf_marker.nc";
    writeFile(netcdf_marker, netcdf3File("EV_1KM_RefSB"));
    const Case cases[] = {
        {"text", text_file},
        {"empty", empty_file},
        {"netCDF-3", netcdf_file},
        {"netCDF-3 with a marking variable", netcdf_marker},
        {"missing", dir() + "no-such-product.hdf"},
        {"directory", dir()},
        {"no marking dataset", writeProduct(no_marker, "no_marker.hdf")},
        {"marker in lower case", writeProduct(lower_case, "lower_case.hdf")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The bytes are taken before the run, so that the last check finds a write even when the
        // message and the exit code are right.
        const std::string before = readFile(c.path);
        const ToolRun result = run(c.path);
        // Code 2 stands for a file that was not accepted. The tests below expect 1 where a product
        // was accepted but its conversion failed.
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.output, notAccepted(c.path));
        EXPECT_EQ(readFile(c.path), before);
    }
}

TEST_F(ToolRunTest, first_marker_decides_between_kinds) {
    // Level-1B datasets of all resolutions: the 1 km templates are used.
    fixture::Product mixed = fixture::productOf(fixture::kMod02hkm, 2);
    // The 1 km dataset is added last and still decides, so the order of datasets in the file
    // doesn't matter. Its 20 rows fit the product's 2 scans at 10 rows each.
    mixed.datasets.push_back({"EV_1KM_RefSB", DFNT_UINT16, {15, 20, 1354}, false, {}});
    const std::string mixed_path = writeProduct(mixed, "mixed.hdf");
    EXPECT_EQ(run(mixed_path).exit_code, 0);
    // The core text names the template set it came from: "CORE MOD021KM scans=2", where the 500 m
    // set would have given MOD02HKM.
    EXPECT_EQ(textAttribute(mixed_path, "CoreMetadata.0"), expectedCore(fixture::kMod021km, 2));

    // Any file holding "EV_250m" is Level-1A: no HDFEOSVersion, no swath.
    fixture::Product level1a = fixture::productOf(fixture::kMod03, 2);
    level1a.datasets.push_back({"EV_250m", DFNT_INT16, {2, 40}, false, {}});
    const std::string level1a_path = writeProduct(level1a, "level1a.hdf");
    const ToolRun result = run(level1a_path);
    EXPECT_EQ(result.exit_code, 0);
    // The output expected for kMod01 ends after the ArchiveMetadata line, so a line about a swath
    // would fail here even before the file is looked at.
    EXPECT_EQ(result.output, expectedOutput(fixture::kMod01, level1a_path));
    EXPECT_EQ(textAttribute(level1a_path, "HDFEOSVersion"), "<absent>");
    EXPECT_TRUE(vgroups(level1a_path).empty());
}

TEST_F(ToolRunTest, templates_come_from_the_directory_of_the_program_path) {
    const std::string path = writeProduct(fixture::kMod021km);

    // Started as tools/swathnote from dir(): templates from tools/.
    ToolOptions relative = options();
    relative.argv0 = "tools/swathnote";
    relative.cwd = dir();
    // With the template gone, the tool prints the path it tried. That path shows the directory it
    // took from argv0: the relative tools/, not the full path of the binary.
    removeTemplate("MOD021KM.CoreMetadata");
    ToolRun result = run(path, relative);
    // A missing CoreMetadata template is only reported and leaves the code at 0, while the missing
    // StructMetadata template further down makes it 1.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("ERROR opening template: \n[tools/MOD021KM.CoreMetadata]\n"
                                 "CoreMetadata was not written\n"),
              std::string::npos)
        << result.output;

    // Started by a bare name: templates from the current directory.
    writeFile(dir() + "MOD021KM.CoreMetadata", "FROM THE CURRENT DIRECTORY\n");
    // The binary is still the one in tools/, where the StructMetadata template still exists. The
    // failure below shows that the tool doesn't fall back to that directory.
    ToolOptions bare = options();
    bare.argv0 = "swathnote";
    bare.cwd = dir();
    result = run(path, bare);
    EXPECT_EQ(result.exit_code, 1) << result.output;  // no StructMetadata template there
    // The first run wrote no CoreMetadata, so this text can only come from the second. It is there
    // although that run ended with 1.
    EXPECT_EQ(textAttribute(path, "CoreMetadata.0"), "FROM THE CURRENT DIRECTORY\n");
    EXPECT_NE(result.output.find("[MOD021KM.StructMetadata]"), std::string::npos) << result.output;
}

TEST_F(ToolRunTest, long_program_and_template_paths_work) {
    // Three directory levels of 120 characters: well past 255 bytes.
    std::string deep = dir();
    for (char c : {'a', 'b', 'c'}) {
        // Each level adds 121 bytes with its slash, 363 in all. The levels are made one by one
        // because mkdir creates only the last part of a path.
        deep += std::string(120, c) + "/";
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    copyTool(deep);
    for (const auto& [name, text] : testTemplates()) writeFile(deep + name, text);
    const std::string path = writeProduct(fixture::kMod02hkm);

    ToolOptions options_deep = options();
    options_deep.binary = deep + "swathnote";
    const ToolRun result = run(path, options_deep);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, expectedOutput(fixture::kMod02hkm, path));
    EXPECT_EQ(textAttribute(path, "CoreMetadata.0"), expectedCore(fixture::kMod02hkm, 2));
}

// The tool starts its worker from beside its own program file: a tool
// copied without it converts nothing and leaves the product as it was.
TEST_F(ToolRunTest, a_tool_without_its_worker_leaves_the_product_untouched) {
    const std::string alone = dir() + "alone/";
    ASSERT_EQ(mkdir(alone.c_str(), 0755), 0);
    // copyTool would bring the worker along, so the tool is copied by itself. The templates are
    // added below to leave the worker as the one thing missing.
    copyFile(toolPath(), alone + "swathnote");
    for (const auto& [name, text] : testTemplates()) writeFile(alone + name, text);
    const std::string path = writeProduct(fixture::kMod021km);
    const std::string before = readFile(path);

    ToolOptions how = options();
    how.binary = alone + "swathnote";
    const ToolRun result = run(path, how);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, std::string(kBanner) + "ERROR: can not start " + alone +
                                 "swathnote-worker: No such file or directory; swathnote needs it beside its own "
                                 "program file\n");
    EXPECT_EQ(readFile(path), before);
    // access returns 0 when the file exists, so this checks that no journal was left beside the
    // product.
    EXPECT_NE(access((path + ".swathnote-journal").c_str(), F_OK), 0);
}

TEST_F(ToolRunTest, read_only_product_is_not_touched) {
    // Root is not held back by permission bits, so the tool has to run as another user to meet a
    // read-only file, and only root can start it that way.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    const std::string path = writeProduct(fixture::kMod021km);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const std::string before = readFile(path);

    ToolOptions nobody = options();
    nobody.as_nobody = true;
    const ToolRun result = run(path, nobody);
    EXPECT_EQ(result.exit_code, 1);
    // The output stops after the line with the star. The product is recognised, since mode 0444
    // still allows reading, but no "Append" line follows.
    EXPECT_EQ(result.output, std::string(kBanner) + "Appending HDF-EOS/ECS metadata to " + path + "\n*\n");
    EXPECT_EQ(readFile(path), before);
}

TEST_F(ToolRunTest, a_second_run_changes_nothing) {
    for (int kind = fixture::kMod01; kind <= fixture::kMod02qkm; ++kind) {
        SCOPED_TRACE(shortName(kind));
        const std::string path = writeProduct(fixture::productOf(kind, 2), std::string(shortName(kind)) + ".hdf");
        ASSERT_EQ(run(path).exit_code, 0);
        const std::string after_first = readFile(path);

        const ToolRun second = run(path);
        EXPECT_EQ(second.exit_code, 0);
        // The second run's output is derived from the first's. The "Append" lines stay as they
        // are, the line for the created vgroup goes, and each field changes from OK to "already
        // exists or can not be added".
        std::string expected = expectedOutput(kind, path);
        if (kind != fixture::kMod01) {
            const std::string created = std::string("OK: Vgroup ") + swathOf(kind) + " created\n";
            // The line must be present in the expected text: if find returned npos, erase would
            // throw std::out_of_range. The same holds for replace below.
            expected.erase(expected.find(created), created.size());
            for (const std::string& field : dataFields(kind)) {
                const std::string ok = "\t\"" + field + "\" : OK\n";
                expected.replace(expected.find(ok), ok.size(),
                                 "\t\"" + field + "\" : already exists or can not be added\n");
            }
        }
        EXPECT_EQ(second.output, expected);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary files when they
        // differ.
        EXPECT_TRUE(readFile(path) == after_first) << "the second run changed the file";
    }
}

}  // namespace
}  // namespace swathnote::testing
