// The swath a run describes must agree with the datasets it links: a
// product whose datasets hold another shape than its StructMetadata.0 gives
// them is refused before anything is written, with the field, the dimension
// and both sizes named. Readers allocate by StructMetadata.0 and read by the
// dataset: such a product reported converted would crash them.

#include <functional>

#include "tests/eos/swath_products.hpp"

namespace swathnote::testing {
namespace {

class ShapeTest : public ShippedTemplatesTest {
  protected:
    // Runs the tool on `product` and expects it refused with `line`, the
    // product byte for byte as it was and no journal beside it.
    void expectRefused(const fixture::Product& product, const std::string& line_after_path) {
        const std::string path = ToolTest::writeProduct(product, "shape.hdf");
        const std::string before = readFile(path);
        const ToolRun result = run(path);
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_EQ(result.output, std::string(kBanner) + "Appending HDF-EOS/ECS metadata to " + path + "\n*\nERROR: " +
                                     path + " is left as it was: its field " + line_after_path + "\n");
        EXPECT_TRUE(readFile(path) == before);
        EXPECT_NE(access((path + ".swathnote-journal").c_str(), F_OK), 0);
    }
};

void setScans(fixture::Product& product, std::optional<fixture::Attribute> scans) {
    for (auto it = product.globals.begin(); it != product.globals.end(); ++it) {
        if (it->name == "Number of Scans") {
            product.globals.erase(it);
            break;
        }
    }
    if (scans) product.globals.push_back(*scans);
}

TEST_F(ShapeTest, a_field_that_disagrees_with_its_structure_is_named_and_nothing_is_written) {
    struct Case {
        const char* label;
        int kind;
        std::function<void(fixture::Product&)> change;
        std::string line;
    };
    const Case cases[] = {
        {"the scan count says 3 where the datasets hold 2", fixture::kMod021km,
         [](fixture::Product& p) {
             setScans(p, fixture::values<int32>("Number of Scans", DFNT_INT32, {3}));
         },
         "\"Latitude\" holds 4 along dimension \"2*nscans\", where its StructMetadata.0 would give 6 from its "
         "\"Number of Scans\" of 3"},
        {"no scan count", fixture::kMod02qkm, [](fixture::Product& p) { setScans(p, std::nullopt); },
         "\"Latitude\" holds 20 along dimension \"10*nscans\", where its StructMetadata.0 would give -10: its "
         "\"Number of Scans\" is missing"},
        {"a scan count that is not a whole number", fixture::kMod03,
         [](fixture::Product& p) { setScans(p, fixture::values<float32>("Number of Scans", DFNT_FLOAT32, {2.0f})); },
         "\"Latitude\" holds 20 along dimension \"nscans*10\", where its StructMetadata.0 would give -10: its "
         "\"Number of Scans\" is not a whole number"},
        {"a band dimension of another size", fixture::kMod02qkm,
         [](fixture::Product& p) { fixture::find(p, "Band_250M")->dims = {3}; },
         "\"Band_250M\" holds 3 along dimension \"Band_250M\", where its StructMetadata.0 would give 2"},
        {"a field of another rank", fixture::kMod02hkm,
         [](fixture::Product& p) { fixture::find(p, "EV_500_RefSB")->dims = {5, 40 * 1354 * 2}; },
         "\"EV_500_RefSB\" has 2 dimensions, where its StructMetadata.0 would give 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fixture::Product product = fixture::productOf(c.kind, 2);
        c.change(product);
        expectRefused(product, c.line);
    }
}

TEST_F(ShapeTest, an_edited_structure_template_is_checked_as_the_shipped_one) {
    std::string text = readFile(toolDir() + "MOD021KM.StructMetadata");
    const std::string size = "DimensionName=\"Max_EV_frames\"\n\t\t\t\tSize=$(NFRAMES)";
    const size_t at = text.find(size);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, size.size(), "DimensionName=\"Max_EV_frames\"\n\t\t\t\tSize=1355");
    writeTemplate("MOD021KM.StructMetadata", text);
    expectRefused(fixture::productOf(fixture::kMod021km, 2),
                  "\"EV_1KM_RefSB\" holds 1354 along dimension \"Max_EV_frames\", where its StructMetadata.0 would "
                  "give 1355");
}

TEST_F(ShapeTest, fields_that_agree_or_are_absent_convert) {
    // A field the product does not hold is reported absent, as before; an
    // unlimited first dimension is compared by its current size.
    fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
    for (auto it = product.datasets.begin(); it != product.datasets.end();) {
        it = it->name == "EV_Band26" || it->name == "Latitude" ? product.datasets.erase(it) : it + 1;
    }
    const std::string path = ToolTest::writeProduct(product, "agrees.hdf");
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
        ASSERT_TRUE(sd.valid());
        int32 dims[2] = {SD_UNLIMITED, 271};
        hdf::SdDataset latitude{SDcreate(sd.id(), "Latitude", DFNT_FLOAT32, 2, dims)};
        ASSERT_TRUE(latitude.valid());
        const std::vector<float32> rows(4 * 271, 40.0f);
        int32 start[2] = {0, 0};
        int32 edges[2] = {4, 271};
        ASSERT_NE(SDwritedata(latitude.id(), start, nullptr, edges, const_cast<float32*>(rows.data())), hdf::kFail);
    }
    const ToolRun result = run(path);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("\t\"EV_Band26\" : ERROR - SDS absent\n"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("is left as it was"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace swathnote::testing
