// The library's own opening of a stored product: it must find what the
// product held before the store, by the same lookups a reader makes, and
// the texts the run wrote.

#include "update/verify.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "hdf/scoped_id.hpp"
#include "tests/fixture/product_builder.hpp"
#include "tests/support/tool_run.hpp"
#include "update/metadata.hpp"

namespace swathnote::update {
namespace {

// What a run records of the product at `path` before it stores, with the
// texts it wrote.
Manifest recorded(const std::string& path) {
    // A file that does not open leaves the manifest empty rather than failing here; the ASSERTs on
    // datasets and globals in the test catch that before any case relies on it.
    Manifest manifest;
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    if (sd.valid()) recordContents(sd.id(), manifest);
    return manifest;
}

// One product is written and recorded once. Each case then edits a copy of its description, writes
// that as the stored file, adds to a copy of the manifest what the run claims to have written, and
// compares the verdict of opensAsRecorded with the expected one.
TEST(verify_test, the_library_must_find_what_the_product_held_and_what_was_written) {
    const testing::TempDir temp("verify");
    const std::string& dir = temp.path();
    const fixture::Product product = fixture::productOf(fixture::kMod02qkm, 2);
    const std::string path = dir + "product.hdf";
    ASSERT_TRUE(fixture::write(path, product));
    const Manifest before = recorded(path);
    // With nothing recorded there would be nothing to miss, and the cases that drop or alter a
    // dataset or a global would no longer test the lookup.
    ASSERT_FALSE(before.datasets.empty());
    ASSERT_FALSE(before.globals.empty());
    EXPECT_TRUE(opensAsRecorded(path, before));

    struct Case {
        const char* label;
        std::function<void(fixture::Product&)> change;  // the product as it is found after the store
        std::function<void(Manifest&)> wrote;           // what the run says it wrote
        bool opens;
    };
    // Replaces the global in place, so its position in the list stays the same. A name that no
    // global carries leaves the product unchanged.
    const auto changeGlobal = [](fixture::Product& p, const char* name, fixture::Attribute now) {
        for (fixture::Attribute& global : p.globals) {
            if (global.name == name) global = std::move(now);
        }
    };
    // A case can alter the file, the claim or both. An extra dataset still opens, because only
    // what was recorded is looked for. Dimension names go by position: {"", "rows:swath"} names
    // dimension 1, as the manifest entry says, while {"rows:swath"} names dimension 0 and leaves
    // the entry for dimension 1 unmet.
    const Case cases[] = {
        {"as it was", [](fixture::Product&) {}, [](Manifest&) {}, true},
        {"a text written, and found",
         [](fixture::Product& p) { p.globals.push_back(fixture::text("CoreMetadata.0", "CORE")); },
         [](Manifest& m) { m.attributes.emplace_back("CoreMetadata.0", "CORE"); }, true},
        {"a text written, and another found",
         [](fixture::Product& p) { p.globals.push_back(fixture::text("CoreMetadata.0", "CORF")); },
         [](Manifest& m) { m.attributes.emplace_back("CoreMetadata.0", "CORE"); }, false},
        {"a text written, and not found", [](fixture::Product&) {},
         [](Manifest& m) { m.attributes.emplace_back("CoreMetadata.0", "CORE"); }, false},
        {"a global attribute of another count",
         [&](fixture::Product& p) {
             // The name can still be found with two values under it, so only a comparison of the
             // count can tell this case apart.
             changeGlobal(p, "Number of Scans", fixture::values<int32>("Number of Scans", DFNT_INT32, {2, 2}));
         },
         [](Manifest&) {}, false},
        {"a global attribute of another type",
         [&](fixture::Product& p) {
             // The value is still a single 2, but held as int16, so agreement in name and value
             // must not be enough.
             changeGlobal(p, "Number of Scans", fixture::values<int16>("Number of Scans", DFNT_INT16, {2}));
         },
         [](Manifest&) {}, false},
        {"a global attribute gone",
         [&](fixture::Product& p) {
             for (auto it = p.globals.begin(); it != p.globals.end(); ++it) {
                 if (it->name == "Number of Scans") {
                     // Erasing invalidates the iterator, so the loop has to be left before it is
                     // incremented.
                     p.globals.erase(it);
                     break;
                 }
             }
         },
         [](Manifest&) {}, false},
        {"a dataset of another size", [](fixture::Product& p) { fixture::find(p, "EV_250_RefSB")->dims[1] += 1; },
         [](Manifest&) {}, false},
        {"a dataset of another type", [](fixture::Product& p) { fixture::find(p, "EV_250_RefSB")->type = DFNT_INT16; },
         [](Manifest&) {}, false},
        {"a dataset of another rank",
         [](fixture::Product& p) { fixture::find(p, "EV_250_RefSB")->dims.pop_back(); }, [](Manifest&) {}, false},
        {"a dataset gone",
         [](fixture::Product& p) {
             for (auto it = p.datasets.begin(); it != p.datasets.end(); ++it) {
                 if (it->name == "EV_250_RefSB") {
                     // As with the global above, the break keeps the erased iterator from being
                     // used again.
                     p.datasets.erase(it);
                     break;
                 }
             }
         },
         [](Manifest&) {}, false},
        {"a dataset more", [](fixture::Product& p) { p.datasets.push_back({"Extra", DFNT_INT8, {3}, false, {}}); },
         [](Manifest&) {}, true},
        {"a dimension named, and found with its name",
         [](fixture::Product& p) { fixture::find(p, "EV_250_RefSB")->dimension_names = {"", "rows:swath"}; },
         [](Manifest& m) { m.dimensions.push_back({"EV_250_RefSB", 1, "rows:swath"}); }, true},
        {"a dimension named, and found with another name",
         [](fixture::Product& p) { fixture::find(p, "EV_250_RefSB")->dimension_names = {"rows:swath"}; },
         [](Manifest& m) { m.dimensions.push_back({"EV_250_RefSB", 1, "rows:swath"}); }, false},
        {"a dimension named, of a dataset not found", [](fixture::Product&) {},
         [](Manifest& m) { m.dimensions.push_back({"EV_250_Renamed", 0, "fakeDim0"}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh copy for each case keeps one case's change out of the next.
        fixture::Product after = product;
        c.change(after);
        const std::string stored = dir + "stored.hdf";
        ASSERT_TRUE(fixture::write(stored, after));
        // Starts from the record of the unchanged product, so a difference in the file shows
        // unless the case also claims to have written it.
        Manifest manifest = before;
        c.wrote(manifest);
        // An EXPECT, so that one wrong verdict does not keep the later cases from running.
        EXPECT_EQ(opensAsRecorded(stored, manifest), c.opens);
    }

    // A file the library cannot open at all.
    testing::writeFile(dir + "cut.hdf", testing::readFile(path).substr(0, 200));
    // The manifest is that of the whole product, while the file holds at most its first 200 bytes.
    EXPECT_FALSE(opensAsRecorded(dir + "cut.hdf", before));
}

}  // namespace
}  // namespace swathnote::update
