// The ECS metadata the shipped templates give: sound ODL in the toolkit's
// layout, the tree a data centre expects for each product, the product's
// constants written out and every granule value taken from the product's
// attributes; and a complete run that reports no missing value.

#include "tests/eos/odl.hpp"
#include "tests/eos/swath_products.hpp"

#include <cstdio>
#include <cstring>
#include <regex>

#include <sys/stat.h>

namespace swathnote::testing {
namespace {

using EcsMetadataTest = ShippedTemplatesTest;

// What a leaf's VALUE must be: the text as written, or the rendering of a
// product attribute, in quotes or bare.
struct Expected {
    std::string text;
    std::string attribute;
    bool quoted = false;
};
using Tree = std::map<std::string, Expected>;

template <class T>
std::vector<T> numbers(const fixture::Attribute& a) {
    std::vector<T> v(static_cast<std::size_t>(a.count));
    std::memcpy(v.data(), a.bytes.data(), v.size() * sizeof(T));
    return v;
}

// One value alone, several as "(a,b)"; `one` renders a value.
template <class T, class One>
std::string listed(const std::vector<T>& values, One one) {
    std::string text;
    for (const T& v : values) text += (text.empty() ? "" : ",") + one(v);
    return values.size() == 1 ? text : "(" + text + ")";
}

std::string formatted(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// An attribute as a placeholder gives it: text as it is; numbers "%d",
// "%.4f" (float32) or "%.6f" (float64), several as "(a,b)".
std::string rendered(const fixture::Attribute& a) {
    switch (a.type) {
    case DFNT_CHAR8: return a.bytes;
    case DFNT_INT32: return listed(numbers<int32>(a), [](int32 v) { return std::to_string(v); });
    case DFNT_FLOAT32: return listed(numbers<float32>(a), [](float32 v) { return formatted(v, 4); });
    case DFNT_FLOAT64: return listed(numbers<float64>(a), [](float64 v) { return formatted(v, 6); });
    default: return "<type " + std::to_string(a.type) + ">";
    }
}

bool isLevel1b(int kind) { return kind == fixture::kMod021km || kind == fixture::kMod02hkm || kind == fixture::kMod02qkm; }

std::string q(const std::string& text) { return "\"" + text + "\""; }

class TreeBuilder {
  public:
    explicit TreeBuilder(std::string top) : top_(std::move(top)) {}
    void text(const std::string& path, std::string value) { tree_[top_ + path] = {std::move(value), {}, false}; }
    void quoted(const std::string& path, std::string attribute) { tree_[top_ + path] = {{}, std::move(attribute), true}; }
    void bare(const std::string& path, std::string attribute) { tree_[top_ + path] = {{}, std::move(attribute), false}; }
    Tree tree() const { return tree_; }

  private:
    std::string top_;
    Tree tree_;
};

std::vector<std::string> measuredParameters(int kind) {
    switch (kind) {
    case fixture::kMod03: return {"Geolocation"};
    case fixture::kMod021km: return {"EV_1KM_RefSB", "EV_1KM_Emissive"};
    case fixture::kMod02hkm: return {"EV_500_RefSB"};
    case fixture::kMod02qkm: return {"EV_250_RefSB"};
    default: return {};
    }
}

Tree expectedCore(int kind, const Platform& platform = kTerra) {
    TreeBuilder t("INVENTORYMETADATA/");
    t.text("ECSDATAGRANULE/REPROCESSINGPLANNED", q("further update is anticipated"));
    t.text("ECSDATAGRANULE/REPROCESSINGACTUAL", q("processed once"));
    t.quoted("ECSDATAGRANULE/LOCALGRANULEID", "Local Granule ID");
    t.quoted("ECSDATAGRANULE/DAYNIGHTFLAG", "Day Night Flag");
    t.quoted("ECSDATAGRANULE/PRODUCTIONDATETIME", "Production Date Time");
    if (!isLevel1b(kind)) t.quoted("ECSDATAGRANULE/LOCALVERSIONID", "Local Version ID");

    const std::vector<std::string> parameters = measuredParameters(kind);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string c = "MEASUREDPARAMETER/MEASUREDPARAMETERCONTAINER." + n + "/";
        t.text(c + "PARAMETERNAME." + n, q(parameters[i]));
        t.quoted(c + "QAFLAGS." + n + "/AUTOMATICQUALITYFLAG." + n, "Automatic Quality Flag");
        t.quoted(c + "QAFLAGS." + n + "/AUTOMATICQUALITYFLAGEXPLANATION." + n, "Automatic Quality Flag Explanation");
        t.text(c + "QAFLAGS." + n + "/SCIENCEQUALITYFLAG." + n, q("Not Investigated"));
        t.text(c + "QAFLAGS." + n + "/SCIENCEQUALITYFLAGEXPLANATION." + n, q("Not yet investigated by the science team"));
        if (isLevel1b(kind))
            t.bare(c + "QASTATS." + n + "/QAPERCENTINTERPOLATEDDATA." + n, "QA Percent Interpolated Data");
        t.bare(c + "QASTATS." + n + "/QAPERCENTMISSINGDATA." + n, "QA Percent Missing Data");
        t.bare(c + "QASTATS." + n + "/QAPERCENTOUTOFBOUNDSDATA." + n, "QA Percent Out of Bounds Data");
    }

    const std::string orbit = "ORBITCALCULATEDSPATIALDOMAIN/ORBITCALCULATEDSPATIALDOMAINCONTAINER.1/";
    t.bare(orbit + "ORBITNUMBER.1", "Orbit Number");
    t.bare(orbit + "EQUATORCROSSINGLONGITUDE.1", "Equator Crossing Longitude");
    t.quoted(orbit + "EQUATORCROSSINGTIME.1", "Equator Crossing Time");
    t.quoted(orbit + "EQUATORCROSSINGDATE.1", "Equator Crossing Date");
    t.text("COLLECTIONDESCRIPTIONCLASS/SHORTNAME", q(ecsShortName(kind, platform)));
    t.text("COLLECTIONDESCRIPTIONCLASS/VERSIONID", "61");
    t.quoted("INPUTGRANULE/INPUTPOINTER", "Input Pointer");
    const std::string polygon =
        "SPATIALDOMAINCONTAINER/HORIZONTALSPATIALDOMAINCONTAINER/GPOLYGON/GPOLYGONCONTAINER.1/";
    t.text(polygon + "GRING.1/EXCLUSIONGRINGFLAG.1", q("N"));
    t.bare(polygon + "GRINGPOINT.1/GRINGPOINTLONGITUDE.1", "GRing Point Longitude");
    t.bare(polygon + "GRINGPOINT.1/GRINGPOINTLATITUDE.1", "GRing Point Latitude");
    t.text(polygon + "GRINGPOINT.1/GRINGPOINTSEQUENCENO.1", "(1, 2, 3, 4)");
    t.quoted("RANGEDATETIME/RANGEBEGINNINGTIME", "Range Beginning Time");
    t.quoted("RANGEDATETIME/RANGEENDINGTIME", "Range Ending Time");
    t.quoted("RANGEDATETIME/RANGEBEGINNINGDATE", "Range Beginning Date");
    t.quoted("RANGEDATETIME/RANGEENDINGDATE", "Range Ending Date");
    t.quoted("PGEVERSIONCLASS/PGEVERSION", "PGE Version");
    if (isLevel1b(kind)) {
        const std::string ancillary = "ANCILLARYINPUTGRANULE/ANCILLARYINPUTGRANULECONTAINER.1/";
        t.text(ancillary + "ANCILLARYINPUTTYPE.1", q("Geolocation"));
        t.quoted(ancillary + "ANCILLARYINPUTPOINTER.1", "Geolocation Input Pointer");
    }
    const std::string sensor = "ASSOCIATEDPLATFORMINSTRUMENTSENSOR/ASSOCIATEDPLATFORMINSTRUMENTSENSORCONTAINER.1/";
    t.text(sensor + "ASSOCIATEDSENSORSHORTNAME.1", q("MODIS"));
    t.text(sensor + "ASSOCIATEDPLATFORMSHORTNAME.1", q(platform.name));
    t.text(sensor + "ASSOCIATEDINSTRUMENTSHORTNAME.1", q("MODIS"));

    // Additional attributes: (name, product attribute) in order; an empty
    // product attribute means the value is written out.
    std::vector<std::pair<std::string, std::string>> additional;
    if (isLevel1b(kind)) {
        additional = {{"AveragedBlackBodyTemperature", "Averaged Black Body Temperature"},
                      {"AveragedMirrorTemperature", "Averaged Mirror Temperature"}};
        for (int plane = 1; plane <= 4; ++plane) {
            const std::string p = std::to_string(plane);
            additional.emplace_back("AveragedFocalPlane" + p + "Temperature", "Averaged Focal Plane " + p + " Temperature");
        }
        additional.insert(additional.end(), {{"CalibrationQuality", "Calibration Quality"},
                                             {"MissionPhase", "Mission Phase"},
                                             {"NadirPointing", "Nadir Pointing"}});
    } else {
        additional = {{"GRANULENUMBER", "Granule Number"}, {"SCI_STATE", "SCI State"}, {"SCI_ABNORM", "SCI Abnormal"}};
        if (kind == fixture::kMod03) additional.emplace_back("GEO_EST_RMS_ERROR", "GEO_EST_RMS_ERROR");
        additional.emplace_back("PROCESSVERSION", "Process Version");
        if (kind == fixture::kMod03) {
            additional.emplace_back("identifier_product_doi", "");
            additional.emplace_back("identifier_product_doi_authority", "");
        }
    }
    for (std::size_t i = 0; i < additional.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string c = "ADDITIONALATTRIBUTES/ADDITIONALATTRIBUTESCONTAINER." + n + "/";
        t.text(c + "ADDITIONALATTRIBUTENAME." + n, q(additional[i].first));
        const std::string value = c + "INFORMATIONCONTENT." + n + "/PARAMETERVALUE." + n;
        if (!additional[i].second.empty()) {
            t.quoted(value, additional[i].second);
        } else if (additional[i].first == "identifier_product_doi") {
            t.text(value, q("10.5067/MODIS/" + ecsShortName(kind, platform) + ".061"));
        } else {
            t.text(value, q("http://dx.doi.org"));
        }
    }
    return t.tree();
}

std::string longName(int kind, const Platform& platform) {
    const std::string mission = std::string("MODIS/") + platform.name;
    switch (kind) {
    case fixture::kMod01: return mission + " Raw Radiances in Counts 5-Min L1A Swath";
    case fixture::kMod03: return mission + " Geolocation Fields 5-Min L1A Swath 1km";
    case fixture::kMod021km: return mission + " Calibrated Radiances 5-Min L1B Swath 1km";
    case fixture::kMod02hkm: return mission + " Calibrated Radiances 5-Min L1B Swath 500m";
    default: return mission + " Calibrated Radiances 5-Min L1B Swath 250m";
    }
}

Tree expectedArchive(int kind, const Platform& platform = kTerra) {
    TreeBuilder t("ARCHIVEDMETADATA/");
    const std::string bounds = isLevel1b(kind) ? "BOUNDINGRECTANGLE/" : "";
    for (const char* side : {"North", "South", "East", "West"}) {
        std::string upper = side;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        t.bare(bounds + upper + "BOUNDINGCOORDINATE", std::string(side) + " Bounding Coordinate");
    }
    if (isLevel1b(kind)) {
        t.quoted("ALGORITHMPACKAGE/ALGORITHMPACKAGEACCEPTANCEDATE", "Algorithm Package Acceptance Date");
        t.text("ALGORITHMPACKAGE/ALGORITHMPACKAGEMATURITYCODE", q("Operational"));
        t.text("ALGORITHMPACKAGE/ALGORITHMPACKAGENAME", q("MODIS Level 1B Algorithm Package"));
        t.quoted("ALGORITHMPACKAGE/ALGORITHMPACKAGEVERSION", "PGE Version");
        t.text("PROJECT/INSTRUMENTNAME", q("Moderate-Resolution Imaging SpectroRadiometer"));
        t.quoted("PROJECT/PROCESSINGCENTER", "Processing Center");
    }
    if (kind == fixture::kMod03) t.quoted("LOCALINPUTGRANULEID", "Input Pointer");
    t.text("DESCRREVISION", q("6.1"));
    t.text("LONGNAME", q(longName(kind, platform)));
    t.quoted("PROCESSINGENVIRONMENT", "Processing Environment");
    return t.tree();
}

std::string expectedValue(const Expected& e, const fixture::Product& product) {
    if (e.attribute.empty()) return e.text;
    const fixture::Attribute* a = fixture::findGlobal(product, e.attribute);
    if (a == nullptr) return "<the product has no " + e.attribute + ">";
    return e.quoted ? q(rendered(*a)) : rendered(*a);
}

// Checks a metadata text against its expected tree. PRODUCTIONHISTORY holds a
// written-out prefix and the PGE version, so it is checked apart.
void expectTree(const std::string& text, const std::string& top, const Tree& expected,
                const fixture::Product& product) {
    const OdlDocument document = parseOdl(text);
    EXPECT_TRUE(document.errors.empty()) << ::testing::PrintToString(document.errors);
    ASSERT_EQ(document.root.blocks.size(), 1u);
    EXPECT_EQ(document.root.blocks[0].name, top);
    EXPECT_EQ(document.root.blocks[0].value("GROUPTYPE"), "MASTERGROUP");
    EXPECT_EQ(text.find("$("), std::string::npos);
    ASSERT_GE(text.size(), 5u);
    EXPECT_EQ(text.substr(text.size() - 5), "\nEND\n");

    std::map<std::string, const OdlBlock*> leaves = document.leaves();
    leaves.erase(top + "/PRODUCTIONHISTORY");
    std::vector<std::string> missing;
    for (const auto& [path, e] : expected) {
        SCOPED_TRACE(path);
        const auto found = leaves.find(path);
        if (found == leaves.end()) {
            missing.push_back(path);
            continue;
        }
        EXPECT_EQ(found->second->value("VALUE"), expectedValue(e, product));
        leaves.erase(found);
    }
    EXPECT_EQ(missing, std::vector<std::string>{});
    std::vector<std::string> unexpected;
    for (const auto& [path, block] : leaves) unexpected.push_back(path);
    EXPECT_EQ(unexpected, std::vector<std::string>{});
}

// Dates, times and the production time in the one form every reader parses.
void expectDatesAndTimes(const std::string& text) {
    const std::regex date("\"[0-9]{4}-[0-9]{2}-[0-9]{2}\"");
    const std::regex time("\"[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}\"");
    const std::regex stamp("\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z\"");
    int checked = 0;
    const OdlDocument document = parseOdl(text);
    for (const auto& [path, block] : document.leaves()) {
        SCOPED_TRACE(path);
        const std::string name = block->name;
        const std::string value = block->value("VALUE");
        const auto endsWith = [&name](const std::string& end) {
            return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
        };
        if (endsWith("DATETIME")) {
            EXPECT_TRUE(std::regex_match(value, stamp)) << value;
        } else if (endsWith("DATE")) {
            EXPECT_TRUE(std::regex_match(value, date)) << value;
        } else if (endsWith("TIME")) {
            EXPECT_TRUE(std::regex_match(value, time)) << value;
        } else {
            continue;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// The core and archive metadata of a converted product of `kind` on
// `platform`: each its expected tree, the dates and times in their form, the
// production history.
void expectEcsMetadata(const std::string& path, int kind, const Platform& platform,
                       const fixture::Product& product) {
    {
        SCOPED_TRACE("CoreMetadata.0");
        const std::string core = textAttribute(path, "CoreMetadata.0");
        expectTree(core, "INVENTORYMETADATA", expectedCore(kind, platform), product);
        expectDatesAndTimes(core);
    }
    {
        SCOPED_TRACE("ArchiveMetadata.0");
        const std::string archive = textAttribute(path, "ArchiveMetadata.0");
        expectTree(archive, "ARCHIVEDMETADATA", expectedArchive(kind, platform), product);
        const OdlDocument document = parseOdl(archive);
        const auto leaves = document.leaves();
        const auto history = leaves.find("ARCHIVEDMETADATA/PRODUCTIONHISTORY");
        ASSERT_NE(history, leaves.end());
        EXPECT_EQ(history->second->value("VALUE"),
                  q((isLevel1b(kind) ? "PGE02:" : "PGE01:") + textAttribute(path, "PGE Version")));
    }
}

TEST_F(EcsMetadataTest, core_and_archive_metadata_parse_into_the_expected_tree) {
    for (int kind : kAllKinds) {
        for (int nscans : {2, 3}) {
            SCOPED_TRACE(std::string(shortName(kind)) + " scans " + std::to_string(nscans));
            const fixture::Product product = fixture::productOf(kind, nscans);
            const std::string path = convertedProduct(kind, nscans);
            expectEcsMetadata(path, kind, kTerra, product);
        }
    }
}

TEST_F(EcsMetadataTest, granule_values_follow_the_product) {
    // The same templates on a product with other values: nothing of the
    // fixture's values is written out in a template.
    fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
    for (fixture::Attribute& a : product.globals) {
        if (a.type == DFNT_CHAR8) a.bytes = a.bytes.substr(0, a.bytes.size() / 2) + "X";
        if (a.type == DFNT_FLOAT64) {
            std::vector<float64> v = numbers<float64>(a);
            for (float64& x : v) x = -x / 2;
            a = fixture::values(a.name, DFNT_FLOAT64, v);
        }
        if (a.type == DFNT_INT32 && a.name != "Number of Scans") a = fixture::values<int32>(a.name, DFNT_INT32, {7});
    }
    const std::string path = ToolTest::writeProduct(product, "changed.hdf");
    ASSERT_EQ(run(path).exit_code, 0);
    expectTree(textAttribute(path, "CoreMetadata.0"), "INVENTORYMETADATA", expectedCore(fixture::kMod021km), product);
    expectTree(textAttribute(path, "ArchiveMetadata.0"), "ARCHIVEDMETADATA", expectedArchive(fixture::kMod021km),
               product);
}

TEST_F(EcsMetadataTest, complete_product_run_prints_every_step_and_no_warning) {
    for (int kind : kAllKinds) {
        for (int nscans : {2, 203}) {
            SCOPED_TRACE(std::string(shortName(kind)) + " scans " + std::to_string(nscans));
            const SwathLayout swath = swathLayout(kind, nscans);
            const std::string path = writeProduct(kind, nscans);
            std::string expected = std::string(kBanner) + "Appending HDF-EOS/ECS metadata to " + path + "\n*\n";
            if (kind != fixture::kMod01) expected += "Append StructMetadata \t:OK\n";
            expected += "Append CoreMetadata \t:OK\nAppend ArchiveMetadata \t:OK\n";
            if (kind != fixture::kMod01) {
                expected += "OK: Vgroup " + swath.name + " created\nPopulating Swath Data Vgroup: \n";
                for (const SwathField& f : swath.data) expected += "\t\"" + f.name + "\" : OK\n";
            }
            const ToolRun result = run(path);
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_EQ(result.output, expected);
            EXPECT_EQ(result.errors, "");
        }
    }
}

using AquaEcsMetadataTest = AquaEntryTest;

TEST_F(AquaEcsMetadataTest, aqua_entry_writes_the_aqua_metadata_for_every_kind) {
    SCOPED_TRACE(aquaCommand());
    // "Terra" as a word, or a Terra product name: with the granule names of an
    // Aqua chain, neither may be left anywhere in the text, where the tree
    // check sees only the objects it expects.
    const std::regex terra("\\bTerra\\b|\\bMOD(01|03|02)");
    for (int kind : kAllKinds) {
        for (int nscans : {2, 3}) {
            SCOPED_TRACE(ecsShortName(kind, kAqua) + " scans " + std::to_string(nscans));
            const std::string path = convertedProduct(kind, nscans);
            expectEcsMetadata(path, kind, kAqua, aquaProduct(kind, nscans));
            for (const char* name : {"CoreMetadata.0", "ArchiveMetadata.0"}) {
                SCOPED_TRACE(name);
                std::smatch found;
                const std::string text = textAttribute(path, name);
                EXPECT_FALSE(std::regex_search(text, found, terra)) << found.str(0);
            }
        }
    }
}

TEST_F(AquaEcsMetadataTest, aqua_entry_prints_what_the_terra_tool_prints) {
    // The same granule, as Terra's converted by the build's tool beside the
    // Terra set and as Aqua's by the Aqua entry point, each started where the
    // granule is and given its bare name: the recognition and every message
    // are the same.
    for (int kind : kAllKinds) {
        SCOPED_TRACE(shortName(kind));
        ToolRun runs[2];
        const std::string commands[2] = {SWATHNOTE_BINARY, aquaCommand()};
        for (int i = 0; i < 2; ++i) {
            const std::string where = dir() + (i == 0 ? "terra" : "aqua") + std::to_string(kind) + "/";
            ASSERT_EQ(mkdir(where.c_str(), 0755), 0) << where;
            const fixture::Product terra = fixture::productOf(kind, 2);
            ASSERT_TRUE(fixture::write(where + "granule.hdf", i == 0 ? terra : aquaProduct(kind, 2)));
            ToolOptions how;
            how.binary = commands[i];
            how.cwd = where;
            runs[i] = runTool(how, {"granule.hdf"});
            EXPECT_EQ(runs[i].exit_code, 0) << commands[i] << "\n" << runs[i].output;
            EXPECT_EQ(runs[i].output.find("WARNING"), std::string::npos) << runs[i].output;
            EXPECT_EQ(runs[i].errors, "");
        }
        EXPECT_EQ(runs[1].output, runs[0].output);
        EXPECT_EQ(runs[1].exit_code, runs[0].exit_code);
    }
}

}  // namespace
}  // namespace swathnote::testing
