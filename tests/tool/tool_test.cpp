/*
 * Sets up a private directory with the tool, its worker and a small template set, and works out
 * what a run there must print and store. One table of fields per kind feeds both the DataVGroup
 * templates and the expected listings, so the two can't drift apart. The expected metadata texts
 * are the templates with their placeholders already filled in, and the two must be changed
 * together. SetUp has to run before the other fixture helpers, which build their paths from the
 * directories it sets, both ending in a slash.
 */
#include "tests/tool/tool_test.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace swathnote::testing {

const char* shortName(int kind) {
    switch (kind) {
        case fixture::kMod01:
            return "MOD01";
        case fixture::kMod03:
            return "MOD03";
        case fixture::kMod021km:
            return "MOD021KM";
        case fixture::kMod02hkm:
            return "MOD02HKM";
        case fixture::kMod02qkm:
            return "MOD02QKM";
        default:
            return "?";
    }
}

// The order counts: it is the order of the lines in the DataVGroup template, of the fields in the
// printed output and of the datasets linked in the swath. kMod01 falls to the default and gets an
// empty list.
std::vector<std::string> dataFields(int kind) {
    switch (kind) {
        case fixture::kMod03:
            return {"Height", "SensorZenith", "gflags"};
        case fixture::kMod021km:
            return {"EV_1KM_RefSB", "EV_1KM_Emissive", "SolarZenith"};
        case fixture::kMod02hkm:
            return {"EV_500_RefSB", "EV_250_Aggr500_RefSB"};
        case fixture::kMod02qkm:
            return {"EV_250_RefSB", "Band_250M"};
        default:
            return {};
    }
}

// Fills in $(10NSCANS) and $(GEODIM) by hand. kMod021km with 2 scans gives "STRUCT MOD021KM
// rows=20 geo=271"; the other kinds get 1354.
std::string expectedStruct(int kind, int nscans) {
    return std::string("STRUCT ") + shortName(kind) + " rows=" + std::to_string(10 * nscans) +
           " geo=" + (kind == fixture::kMod021km ? "271" : "1354") + "\n";
}

std::string expectedCore(int kind, int nscans) {
    return std::string("CORE ") + shortName(kind) + " scans=" + std::to_string(nscans) + "\n";
}

std::string expectedArchive(int kind) { return std::string("ARCHIVE ") + shortName(kind) + "\n"; }

std::map<std::string, std::string> testTemplates() {
    std::map<std::string, std::string> templates;
    for (int kind = fixture::kMod01; kind <= fixture::kMod02qkm; ++kind) {
        const std::string name = shortName(kind);
        templates[name + ".CoreMetadata"] = "CORE " + name + " scans=$(Number of Scans)\n";
        templates[name + ".ArchiveMetadata"] = "ARCHIVE " + name + "\n";
        // kMod01 ends up with two templates, the other kinds with four. The tests rely on this
        // gap, as a Level-1A run must print nothing about StructMetadata or a swath.
        if (kind == fixture::kMod01) continue;
        templates[name + ".StructMetadata"] = "STRUCT " + name + " rows=$(10NSCANS) geo=$(GEODIM)\n";
        std::string list;
        for (const std::string& field : dataFields(kind)) list += field + "\n";
        templates[name + ".DataVGroup"] = list;
    }
    return templates;
}

void ToolTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string label = info->name();
    for (char& c : label) {
        // A parameterized test has slashes in its name, which would be taken for directory levels
        // in the path.
        if (c == '/') c = '_';
    }
    dir_ = temp_.emplace(label).path();
    tool_dir_ = dir_ + "tools/";
    // A fatal failure in SetUp keeps the test body from running, so no test works without its tool
    // directory. The directory must exist before the copies and templates below go into it.
    ASSERT_EQ(mkdir(tool_dir_.c_str(), 0755), 0);
    copyTool(tool_dir_);
    for (const auto& [name, text] : testTemplates()) writeTemplate(name, text);
}

void ToolTest::copyTool(const std::string& directory) {
    copyFile(SWATHNOTE_BINARY, directory + "swathnote");
    // The tool looks for its worker beside its own program file, so a copy that is meant to
    // convert anything needs both.
    copyFile(SWATHNOTE_WORKER_BINARY, directory + "swathnote-worker");
}

void ToolTest::writeTemplate(const std::string& name, const std::string& text) {
    writeFile(tool_dir_ + name, text);
}

void ToolTest::removeTemplate(const std::string& name) { unlink((tool_dir_ + name).c_str()); }

std::string ToolTest::writeProduct(const fixture::Product& product, const std::string& name) {
    const std::string path = dir_ + name;
    // ASSERT_TRUE can't be used in a function that returns a value, so a failed write is recorded
    // here and the test goes on.
    EXPECT_TRUE(fixture::write(path, product)) << path;
    return path;
}

ToolRun ToolTest::run(const std::string& product, const ToolOptions& how) {
    return runTool(how, {product});
}

std::string ToolTest::expectedOutput(int kind, const std::string& path) {
    std::string text = std::string(kBanner) + "Appending HDF-EOS/ECS metadata to " + path + "\n*\n";
    if (kind != fixture::kMod01) text += "Append StructMetadata \t:OK\n";
    text += "Append CoreMetadata \t:OK\nAppend ArchiveMetadata \t:OK\n";
    // For kMod01 the output ends here, after the CoreMetadata and ArchiveMetadata lines.
    if (kind == fixture::kMod01) return text;
    text += std::string("OK: Vgroup ") + (kind == fixture::kMod03 ? "MODIS_Swath_Type_GEO" : "MODIS_SWATH_Type_L1B") +
            " created\nPopulating Swath Data Vgroup: \n";
    for (const std::string& field : dataFields(kind)) text += "\t\"" + field + "\" : OK\n";
    return text;
}

bool convertedCompletely(const std::string& path, int kind, int nscans) {
    return convertedCompletely(path, kind, nscans, expectedStruct(kind, nscans));
}

// Gives a bool instead of recording failures, so a caller can also use it to ask whether a product
// is complete without failing its test.
bool convertedCompletely(const std::string& path, int kind, int nscans, const std::string& structure) {
    if (textAttribute(path, "CoreMetadata.0") != expectedCore(kind, nscans) ||
        textAttribute(path, "ArchiveMetadata.0") != expectedArchive(kind)) {
        return false;
    }
    if (kind == fixture::kMod01) return true;
    if (textAttribute(path, "HDFEOSVersion") != "HDFEOS_V2.6" ||
        textAttribute(path, "StructMetadata.0") != structure) {
        return false;
    }
    const std::string swath = kind == fixture::kMod03 ? "MODIS_Swath_Type_GEO" : "MODIS_SWATH_Type_L1B";
    std::string data = "  Data Fields [SWATH Vgroup]:";
    for (size_t i = 0; i < dataFields(kind).size(); ++i) data += (i ? ", sds:" : " sds:") + dataFields(kind)[i];
    const std::string expected = swath + " [SWATH]: Geolocation Fields, Data Fields, Swath Attributes\n" +
                                 "  Geolocation Fields [SWATH Vgroup]: sds:Latitude, sds:Longitude\n" + data + "\n" +
                                 "  Swath Attributes [SWATH Vgroup]:\n";
    // The tree alone describes a swath looked up by name. The count adds that there is exactly one
    // of that name, so a second swath from a repeated run would be noticed.
    return swathTree(path, swath) == expected && vgroupsNamed(path, swath).size() == 1;
}

// The markers in angle brackets let a test compare in one step and show the cause when it fails:
// an attribute of DFNT_INT32, which is 24, reads as "<type 24>".
std::string textAttribute(const std::string& path, const std::string& name) {
    const auto attribute = globalAttribute(path, name);
    if (!attribute) return "<absent>";
    if (attribute->type != DFNT_CHAR8) return "<type " + std::to_string(attribute->type) + ">";
    return attribute->bytes;
}

}  // namespace swathnote::testing
