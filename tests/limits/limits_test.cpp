// The limits of the HDF4 format that a store can cross, each at its
// boundary: just inside, the product is converted and the HDF4 library, the
// HDF-EOS2 library and GDAL open it; just outside, the run is refused before
// anything is written, the product as it was, with one line that says which
// limit, and exit 1.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "store/journal.hpp"
#include "store/room.hpp"
#include "tests/tool/tool_test.hpp"
#include "tests/fixture/features.hpp"
#include "tests/limits/limit_products.hpp"
#include "tests/support/earlier_version.hpp"
#include "tests/support/prebuilt.hpp"
#include "update/metadata.hpp"
#include "update/swath.hpp"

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
        // LeakSanitizer cannot work under strace (in a sanitized build).
        how.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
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
        EXPECT_EQ(refused.output.substr(0, 4000), appending(path) + line);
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
// the swath's vgroups, the names of its dimensions), new text in every
// attribute, a swath completed, a new index block where no descriptor is
// free, and only the names of a swath's dimensions.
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
    // The library appends its version object to a file that has none.
    cases.push_back({"MOD021KM, no version object", fixture::kMod021km,
                     [](const std::string& path, uint32_t padding) {
                         return writePadded(path, fixture::productOf(fixture::kMod021km, 2), padding) &&
                                fixture::dropVersion(path);
                     }});
    cases.push_back({"MOD021KM, no free descriptor", fixture::kMod021km,
                     [](const std::string& path, uint32_t padding) {
                         return writePadded(path, fixture::productOf(fixture::kMod021km, 2), padding) &&
                                fillFreeDescriptors(path);
                     }});
    // A store that only names the swath's dimensions: the library's model
    // written again, and nothing else.
    const std::string reference = dir() + "converted.hdf";
    ASSERT_TRUE(writePadded(reference, fixture::productOf(fixture::kMod021km, 2), 1));
    ASSERT_EQ(run(reference).exit_code, 0);
    cases.push_back({"MOD021KM, converted by an earlier version", fixture::kMod021km,
                     [reference](const std::string& path, uint32_t padding) {
                         return writePadded(path, fixture::productOf(fixture::kMod021km, 2), padding) &&
                                convertAsBefore(path, reference);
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

namespace swathnote::testing {
namespace {

// HDF4 numbers a file's objects from 1 to 65535, one pool for vgroups,
// vdatas and number types. A first run takes eight more: four vgroups and
// four attributes. The objects written again free as many numbers as they
// take while numbers are left above the highest in use; once none is, the
// library looks for free ones below, and may then take fewer.
TEST_F(FormatLimitTest, a_store_takes_at_most_the_reference_numbers_left) {
    const std::string path = dir() + "granule.hdf";
    const fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
    constexpr uint32_t kNeeded = 8;

    ASSERT_TRUE(fixture::write(path, product));
    ASSERT_TRUE(useReferences(path, store::kReferences - kNeeded));
    const ToolRun inside = run(path);
    EXPECT_EQ(inside.exit_code, 0) << inside.output;
    expectReadersOpen(path, fixture::kMod021km);
    const auto room = [&] {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const auto snapshot = store::snapshotOf(fd);
        close(fd);
        return store::roomOf(snapshot->saved);
    }();
    ASSERT_TRUE(room.has_value());
    EXPECT_LE(room->references, store::kReferences);

    ASSERT_TRUE(fixture::write(path, product));
    ASSERT_TRUE(useReferences(path, store::kReferences - kNeeded + 1));
    expectRefused(path, "ERROR: " + path + " is left as it was: the store needs 8 new reference numbers, and the " +
                            "file has 7 of HDF4's 65535 left\n");
}

}  // namespace
}  // namespace swathnote::testing

namespace swathnote::testing {
namespace {

// A vgroup counts its members in 16 bits, and the library writes more as a
// count that wrapped. A field list naming a dataset 65535 times (each line
// is linked on a first run) fills "Data Fields" to the limit.
TEST_F(FormatLimitTest, a_vgroup_holds_at_most_65535_members) {
    const std::string path = dir() + "granule.hdf";
    const fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
    const auto fieldList = [](uint32_t lines) {
        std::string list;
        for (uint32_t i = 0; i < lines; ++i) list += "EV_1KM_RefSB\n";
        return list;
    };

    ASSERT_TRUE(fixture::write(path, product));
    writeTemplate("MOD021KM.DataVGroup", fieldList(store::kMostMembers));
    const ToolRun inside = run(path);
    EXPECT_EQ(inside.exit_code, 0) << inside.output.substr(0, 4000);
    expectReadersOpen(path, fixture::kMod021km);
    const auto data = vgroupsNamed(path, "Data Fields");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].members.size(), store::kMostMembers);

    ASSERT_TRUE(fixture::write(path, product));
    writeTemplate("MOD021KM.DataVGroup", fieldList(store::kMostMembers + 1));
    expectRefused(path, "ERROR: " + path + " is left as it was: vgroup \"Data Fields\" would hold 65536 members, " +
                            "more than the 65535 HDF4 allows\n");
}

}  // namespace
}  // namespace swathnote::testing

namespace swathnote::testing {
namespace {

// The text of the shipped template `name`, with line feeds added at its end
// (after its last line, where readers look no more) to make the filled text
// `length` bytes long; `filled` is how long the unpadded template fills.
std::string paddedTemplate(const std::string& name, size_t filled, size_t length) {
    return readFile(std::string(SWATHNOTE_TEMPLATE_DIR) + "/" + name) + std::string(length - filled, '\n');
}

// The reads and writes outside its memory that valgrind finds when the
// HDF-EOS2 library reads the swath, and whether the reader died; empty when
// none. (The library copies overlapping bytes in every SWinqfields, which
// valgrind reports too; that is not what is looked for here.)
std::string valgrindOfReader(const std::string& path, const std::string& swath) {
    ToolOptions how;
    how.binary = VALGRIND;
    const ToolRun read = runTool(how, {"-q", EOS_READER, path, swath});
    std::string found = read.signal != 0 ? "reader died of signal " + std::to_string(read.signal) + "\n" : "";
    std::istringstream lines(read.errors);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Invalid read") != std::string::npos || line.find("Invalid write") != std::string::npos) {
            found += line + "\n";
        }
    }
    return found;
}

// HDF-EOS2 readers read StructMetadata.0 into a buffer of 32000 bytes and
// take the text to end at the first zero byte: 31999 bytes at most. One more
// and they overrun it (valgrind shows it, and a reader may crash), though
// HDF4 stores up to 65535.
TEST_F(FormatLimitTest, structural_metadata_holds_at_most_what_hdf_eos_readers_take) {
    const std::string path = dir() + "granule.hdf";
    const fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
    ASSERT_TRUE(fixture::write(path, product));
    ASSERT_EQ(run(path).exit_code, 0);
    const size_t filled = textAttribute(path, "StructMetadata.0").size();
    const std::string swath = "MODIS_SWATH_Type_L1B";

    ASSERT_TRUE(fixture::write(path, product));
    writeTemplate("MOD021KM.StructMetadata", paddedTemplate("MOD021KM.StructMetadata", filled, 31999));
    const ToolRun inside = run(path);
    EXPECT_EQ(inside.exit_code, 0) << inside.output;
    EXPECT_EQ(textAttribute(path, "StructMetadata.0").size(), 31999u);
    expectReadersOpen(path, fixture::kMod021km);
    const bool valgrind = std::string(VALGRIND).size() > 0;
    if (valgrind) {
        EXPECT_EQ(valgrindOfReader(path, swath), "");
    }

    // The same product with one byte more, as the library stores it: the
    // readers overrun their buffer.
    if (valgrind) {
        const std::string text = textAttribute(path, "StructMetadata.0") + "\n";
        {
            hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
            ASSERT_NE(SDsetattr(sd.id(), "StructMetadata.0", DFNT_CHAR8, static_cast<int32>(text.size()), text.data()),
                      hdf::kFail);
            ASSERT_TRUE(sd.end());
        }
        EXPECT_NE(valgrindOfReader(path, swath), "") << "no overrun: the limit is not where it is said to be";
    } else {
        std::cout << "valgrind is not installed: the overrun of a longer text is not shown\n";
    }

    ASSERT_TRUE(fixture::write(path, product));
    writeTemplate("MOD021KM.StructMetadata", paddedTemplate("MOD021KM.StructMetadata", filled, 32000));
    expectRefused(path, "ERROR: " + path + " is left as it was: its StructMetadata.0 would hold 32000 bytes, more " +
                            "than the 31999 HDF-EOS2 readers take\n");
}

std::string withLine(std::string output, const std::string& line, const std::string& instead) {
    const size_t at = output.find(line);
    if (at != std::string::npos) output.replace(at, line.size(), instead);
    return output;
}

// HDF4 stores at most 65535 values in one attribute. A filled text that
// long is written; a longer one is not, with the line of a failed write,
// and the rest of the run goes on (the exit code stays 0).
TEST_F(FormatLimitTest, an_attribute_holds_at_most_65535_bytes) {
    const std::string path = dir() + "granule.hdf";
    const fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
    ASSERT_TRUE(fixture::write(path, product));
    const ToolRun plain = run(path);
    ASSERT_EQ(plain.exit_code, 0);
    const size_t filled = textAttribute(path, "CoreMetadata.0").size();

    ASSERT_TRUE(fixture::write(path, product));
    writeTemplate("MOD021KM.CoreMetadata", paddedTemplate("MOD021KM.CoreMetadata", filled, 65535));
    const ToolRun inside = run(path);
    EXPECT_EQ(inside.exit_code, 0);
    EXPECT_EQ(inside.output, plain.output);
    EXPECT_EQ(textAttribute(path, "CoreMetadata.0").size(), 65535u);
    expectReadersOpen(path, fixture::kMod021km);

    ASSERT_TRUE(fixture::write(path, product));
    writeTemplate("MOD021KM.CoreMetadata", paddedTemplate("MOD021KM.CoreMetadata", filled, 65536));
    const ToolRun outside = run(path);
    EXPECT_EQ(outside.exit_code, 0);
    EXPECT_EQ(outside.output,
              withLine(plain.output, "Append CoreMetadata \t:OK\n", "ERROR: failed to write CoreMetadata\n"));
    EXPECT_EQ(textAttribute(path, "CoreMetadata.0"), "<absent>");
    EXPECT_NE(textAttribute(path, "ArchiveMetadata.0"), "<absent>");
    expectReadersOpen(path, fixture::kMod021km);
}

// A file holds at most 3000 global attributes, and the library refuses the
// next. A first run of a 1 km product adds four: from 2996 it fills the
// file; from 2997 the last one it adds, ArchiveMetadata.0, is refused, with
// the line of a failed write, and the run goes on.
TEST_F(FormatLimitTest, a_product_holds_at_most_3000_global_attributes) {
    const std::string path = dir() + "granule.hdf";
    const auto withGlobals = [](size_t total) {
        fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
        for (size_t i = product.globals.size(); i < total; ++i) {
            product.globals.push_back(fixture::text("Chain Note " + std::to_string(i), "x"));
        }
        return product;
    };
    ASSERT_TRUE(fixture::write(path, fixture::productOf(fixture::kMod021km, 2)));
    const ToolRun plain = run(path);
    ASSERT_EQ(plain.exit_code, 0);

    ASSERT_TRUE(fixture::write(path, withGlobals(2996)));
    const ToolRun inside = run(path);
    EXPECT_EQ(inside.exit_code, 0);
    EXPECT_EQ(inside.output, plain.output);
    EXPECT_EQ(globalAttributeNames(path).size(), 3000u);
    expectReadersOpen(path, fixture::kMod021km);

    ASSERT_TRUE(fixture::write(path, withGlobals(2997)));
    const ToolRun outside = run(path);
    EXPECT_EQ(outside.exit_code, 0);
    EXPECT_EQ(outside.output,
              withLine(plain.output, "Append ArchiveMetadata \t:OK\n", "ERROR: failed to write ArchiveMetadata\n"));
    EXPECT_EQ(globalAttributeNames(path).size(), 3000u);
    EXPECT_EQ(textAttribute(path, "ArchiveMetadata.0"), "<absent>");
    expectReadersOpen(path, fixture::kMod021km);
}

}  // namespace
}  // namespace swathnote::testing

namespace swathnote::testing {
namespace {

// The names a run writes are the library's to keep whole: vgroup names and
// classes, and attribute names, which also name the attribute's vdata (cut
// by the library at 64 bytes). Written by the library and read back, each
// comes back as it went. (The one name a run does not choose, the library's
// own CDF vgroup's, is the path the product is opened by: the library keeps
// up to 4096 bytes of it, and no longer path can be opened.)
TEST(NameLimitTest, the_names_a_run_writes_come_back_whole) {
    std::vector<std::pair<std::string, std::string>> wanted = {
        {update::kGeolocationFields, update::kChildClass},
        {update::kDataFields, update::kChildClass},
        {update::kSwathAttributes, update::kChildClass}};
    for (int kind = fixture::kMod03; kind <= fixture::kMod02qkm; ++kind) {
        wanted.emplace_back(product::ProductProfileTable(static_cast<product::ProductKind>(kind)).swathName,
                             update::kSwathClass);
    }
    const std::vector<std::string> attributes = {"HDFEOSVersion", update::kStructMetadata.name,
                                                 update::kCoreMetadata.name, update::kArchiveMetadata.name};
    const TempDir dir("names");
    const std::string path = dir.path() + "names.hdf";
    std::vector<int32> refs;
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_CREATE)};
        for (const std::string& name : attributes) {
            ASSERT_NE(SDsetattr(sd.id(), name.c_str(), DFNT_CHAR8, 1, "x"), hdf::kFail);
        }
        hdf::VFile file(path.c_str(), DFACC_WRITE);
        for (const auto& [name, cls] : wanted) {
            hdf::Vgroup vgroup{Vattach(file.id(), -1, "w")};
            ASSERT_NE(Vsetname(vgroup.id(), name.c_str()), hdf::kFail);
            ASSERT_NE(Vsetclass(vgroup.id(), cls.c_str()), hdf::kFail);
            refs.push_back(VQueryref(vgroup.id()));
        }
    }
    const auto found = vgroups(path);
    for (size_t i = 0; i < wanted.size(); ++i) {
        bool whole = false;
        for (const VgroupInfo& v : found) {
            whole |= v.ref == refs[i] && v.name == wanted[i].first && v.cls == wanted[i].second;
        }
        EXPECT_TRUE(whole) << wanted[i].first;
    }
    for (const std::string& name : attributes) {
        EXPECT_LE(name.size(), store::kVdataNameMax) << name;
        EXPECT_EQ(textAttribute(path, name), "x") << name;
    }
}

}  // namespace
}  // namespace swathnote::testing
