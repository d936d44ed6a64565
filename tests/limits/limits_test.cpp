// The limits of the HDF4 format that a store can cross, each at its
// boundary: just inside, the product is converted and the HDF4 library, the
// HDF-EOS2 library and GDAL open it; just outside, the run is refused before
// anything is written, the product as it was, with one line that says which
// limit, and exit 1.

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "store/room.hpp"
#include "tests/app/tool_test.hpp"
#include "tests/limits/limit_products.hpp"
#include "tests/support/prebuilt.hpp"

namespace swathnote::testing {
namespace {

constexpr char kStrace[] = "/usr/bin/strace";

std::string swathOf(int kind) {
    if (kind == fixture::kMod01) return "";
    return kind == fixture::kMod03 ? "MODIS_Swath_Type_GEO" : "MODIS_SWATH_Type_L1B";
}

// The tool beside the shipped templates, which readers understand.
class FormatLimitTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        for (const auto& [name, text] : testTemplates()) removeTemplate(name);
        for (const char* name : {"MOD01", "MOD03", "MOD021KM", "MOD02HKM", "MOD02QKM"}) {
            for (const char* part : {".CoreMetadata", ".ArchiveMetadata", ".StructMetadata", ".DataVGroup"}) {
                const std::string from = std::string(SWATHNOTE_TEMPLATE_DIR) + "/" + name + part;
                if (access(from.c_str(), R_OK) == 0) writeTemplate(std::string(name) + part, readFile(from));
            }
        }
    }

    std::string appending(const std::string& path) const {
        return std::string(kBanner) + "Appending HDF-EOS/ECS metadata to " + path + "\n*\n";
    }

    // The calls of a run that write to the product: none, for a run refused
    // before anything is written.
    std::vector<std::string> writesTo(const std::string& path) {
        const std::string trace = dir() + "writes.trace";
        ToolOptions how = options();
        how.binary = kStrace;
        runTool(how, {"-f", "-qq", "-o", trace, "-P", path, "-e", "trace=write,pwrite64,pwritev,ftruncate,fallocate",
                      "--", toolPath(), path});
        std::vector<std::string> calls;
        std::istringstream lines(readFile(trace));
        for (std::string line; std::getline(lines, line);) {
            if (line.find('(') != std::string::npos) calls.push_back(line);
        }
        return calls;
    }

    // A run refused by a limit: `line` and exit 1, the product byte for
    // byte as it was, no journal left, and no write to the product.
    void expectRefused(const std::string& path, const std::string& line) {
        const SparseContents before = sparseContents(path);
        const ToolRun refused = run(path);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.output, appending(path) + line);
        EXPECT_TRUE(sparseContents(path) == before) << "the product changed";
        EXPECT_NE(access((path + ".swathnote-journal").c_str(), F_OK), 0) << "a journal was left";
        if (access(kStrace, X_OK) == 0) {
            EXPECT_EQ(writesTo(path), std::vector<std::string>{}) << "the refused run wrote to the product";
            EXPECT_TRUE(sparseContents(path) == before);
        }
    }

    // Every reader of the archive opens the product and reads its swath.
    static void expectReadersOpen(const std::string& path, int kind) {
        EXPECT_EQ(hdf4Reads(path), "");
        EXPECT_EQ(hdfEosReads(path, swathOf(kind)), "");
        EXPECT_EQ(gdalReads(path), "");
    }
};

std::string offsetsLine(const std::string& path, uint64_t end) {
    return "ERROR: " + path + " is left as it was: its metadata would end at offset " + std::to_string(end) +
           ", past 2147483647, the largest an HDF4 file can address\n";
}

// HDF4 keeps offsets and lengths in signed 32 bits, and the library stores
// past them without a word: the file then opens no more. A store may end at
// offset 2147483647 and no further, whatever the run writes: a first run of
// each kind (the four attributes, the library's file model written again,
// the swath's vgroups), new text in every attribute, a swath completed, and
// a new index block where no descriptor is free.
TEST_F(FormatLimitTest, a_store_ends_at_the_last_offset_hdf4_addresses_and_never_past_it) {
    struct Case {
        std::string label;
        int kind;
        Prepare prepare;
    };
    const auto first = [](int kind) {
        return [kind](const std::string& path, uint32_t padding) {
            return writePadded(path, fixture::productOf(kind, 2), padding);
        };
    };
    fixture::Product older = fixture::productOf(fixture::kMod021km, 2);
    for (const char* name : {"HDFEOSVersion", "StructMetadata.0", "CoreMetadata.0", "ArchiveMetadata.0"}) {
        older.globals.push_back(fixture::text(name, std::string("older ") + name));
    }
    std::vector<Case> cases;
    for (int kind = fixture::kMod01; kind <= fixture::kMod02qkm; ++kind) {
        cases.push_back({std::string(shortName(kind)) + ", first run", kind, first(kind)});
    }
    cases.push_back({"MOD021KM, every attribute rewritten", fixture::kMod021km,
                     [older](const std::string& path, uint32_t padding) { return writePadded(path, older, padding); }});
    cases.push_back({"MOD021KM, a bare swath completed", fixture::kMod021km,
                     [](const std::string& path, uint32_t padding) {
                         return writePadded(path, fixture::productOf(fixture::kMod021km, 2), padding) &&
                                prebuild(path, [](Prebuilt& p) { p.vgroup("MODIS_SWATH_Type_L1B", "SWATH"); });
                     }});
    cases.push_back({"MOD021KM, no free descriptor", fixture::kMod021km,
                     [](const std::string& path, uint32_t padding) {
                         return writePadded(path, fixture::productOf(fixture::kMod021km, 2), padding) &&
                                fillFreeDescriptors(path);
                     }});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // What the run adds to this product, measured on it with one byte of
        // padding, at the same path: the library names its file model after
        // the path.
        const std::string path = dir() + "granule.hdf";
        ASSERT_TRUE(c.prepare(path, 1));
        const uint64_t small_end = objectsEnd(path).value_or(0);
        const ToolRun small = run(path);
        ASSERT_EQ(small.exit_code, 0) << small.output;
        const uint64_t growth = objectsEnd(path).value_or(0) - small_end;
        ASSERT_GT(growth, 0u);

        // Just inside: the store ends exactly at the last offset.
        ASSERT_TRUE(prepareEndingAt(path, store::kLargestEnd - growth, c.prepare));
        const ToolRun inside = run(path);
        EXPECT_EQ(inside.exit_code, 0);
        EXPECT_EQ(inside.output, small.output);
        EXPECT_EQ(objectsEnd(path), store::kLargestEnd);
        expectReadersOpen(path, c.kind);
        const SparseContents converted = sparseContents(path);
        EXPECT_EQ(run(path).exit_code, 0);
        EXPECT_TRUE(sparseContents(path) == converted) << "the second run changed the product";

        // One byte further: refused, untouched.
        ASSERT_TRUE(prepareEndingAt(path, store::kLargestEnd - growth + 1, c.prepare));
        expectRefused(path, offsetsLine(path, store::kLargestEnd + 1));
        std::cout << c.label << ": the run adds " << growth << " bytes\n";
    }
}

// A product whose objects reach past what HDF4 addresses already, as a store
// that crossed it leaves one, or past its own end, as a transfer cut short
// does: readers cannot open it whole, and a run leaves it as it is.
TEST_F(FormatLimitTest, a_product_past_the_format_or_cut_short_is_left_as_it_is) {
    const std::string path = dir() + "granule.hdf";
    ASSERT_TRUE(prepareEndingAt(path, store::kLargestEnd + 1, [](const std::string& at, uint32_t padding) {
        return writePadded(at, fixture::productOf(fixture::kMod02qkm, 2), padding);
    }));
    expectRefused(path, "ERROR: " + path + " is left as it was: its objects already end at offset 2147483648, past "
                        "2147483647, the largest an HDF4 file can address\n");

    // Cut in an object the readers skip: they still open it.
    ASSERT_TRUE(fixture::write(path, fixture::productOf(fixture::kMod02qkm, 2)));
    ASSERT_TRUE(addUnknownObject(path, 100));
    const uint64_t end = objectsEnd(path).value_or(0);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(end - 10)), 0);
    expectRefused(path, "ERROR: " + path + " is damaged or cut short: its index names bytes up to offset " +
                            std::to_string(end) + ", past its length of " + std::to_string(end - 10) +
                            " bytes; it is left as it was: fetch it again\n");
}

}  // namespace
}  // namespace swathnote::testing
