// Behaviour of the HDF4 library that the tool is built on. Each test writes its
// own small file and checks what the library does with it, so that an HDF4
// build behaving otherwise shows here rather than as a damaged product.

#include "hdf/scoped_id.hpp"
#include "tests/fixture/product_builder.hpp"
#include "tests/hdf4/test_files.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace swathnote {
namespace {

using hdf4_test::contents;
using hdf4_test::testDir;

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file with one unwritten INT16 [4][5] dataset "ds" and nothing else.
bool writeOneDataset(const std::string& path) {
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_CREATE)};
    int32 dims[] = {4, 5};
    hdf::SdDataset sds{SDcreate(sd.id(), "ds", DFNT_INT16, 2, dims)};
    return sds.end() && sd.end();
}

struct AttrInfo {
    int32 type = 0;
    int32 count = 0;
    std::string bytes;
};

// Type, count and value of attribute `name` of `id`; count -1 when absent.
AttrInfo readAttr(int32 id, const char* name) {
    AttrInfo info;
    info.count = -1;
    const int32 index = SDfindattr(id, name);
    char found[H4_MAX_NC_NAME + 1] = {};
    if (index == hdf::kFail || SDattrinfo(id, index, found, &info.type, &info.count) == hdf::kFail) return info;
    // Room for the widest type, so a count that is too small cannot overflow.
    std::string bytes(static_cast<size_t>(info.count) * 8, '\0');
    if (!bytes.empty() && SDreadattr(id, index, bytes.data()) == hdf::kFail) info.count = -1;
    info.bytes = bytes.substr(0, static_cast<size_t>(info.count) * static_cast<size_t>(DFKNTsize(info.type)));
    return info;
}

// --- Telling an HDF4 file from others -------------------------------------

TEST(file_kind_test, hishdf_is_true_only_for_hdf4) {
    const std::string dir = testDir();
    // netCDF-3 classic, empty: magic, numrecs 0, then dimension, global
    // attribute and variable lists each ABSENT (two zero words).
    writeFile(dir + "empty.nc", std::string("CDF\x01", 4) + std::string(4 + 3 * 8, '\0'));
    writeFile(dir + "empty.bin", "");
    writeFile(dir + "note.txt", "MOD021KM granule list\n");
    ASSERT_TRUE(writeOneDataset(dir + "real.hdf"));

    struct Case {
        const char* name;
        bool hdf;
        bool sd_opens;
    };
    const Case cases[] = {{"empty.nc", false, true},   // the SD interface reads netCDF too
                          {"empty.bin", false, false}, {"note.txt", false, false},
                          {"missing.hdf", false, false}, {"real.hdf", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + c.name;
        EXPECT_EQ(Hishdf(path.c_str()) == TRUE, c.hdf);
        for (intn access : {DFACC_READ, DFACC_RDWR}) {
            hdf::SdFile sd{SDstart(path.c_str(), access)};
            EXPECT_EQ(sd.valid(), c.sd_opens) << "access " << access;
            if (sd.valid()) {
                EXPECT_TRUE(sd.end());
            }
        }
        // The vgroup layer opens HDF4 files only: a netCDF file that SDstart
        // took cannot get a vgroup tree.
        hdf::HFile file{Hopen(path.c_str(), DFACC_READ, 0)};
        EXPECT_EQ(file.valid(), c.hdf);
    }
    // The netCDF file opens as a file of nothing.
    hdf::SdFile sd{SDstart((dir + "empty.nc").c_str(), DFACC_READ)};
    ASSERT_TRUE(sd.valid());
    int32 ndatasets = -1;
    int32 nglobals = -1;
    ASSERT_NE(SDfileinfo(sd.id(), &ndatasets, &nglobals), hdf::kFail);
    EXPECT_EQ(ndatasets, 0);
    EXPECT_EQ(nglobals, 0);
}

// --- Attributes ------------------------------------------------------------

TEST(attribute_test, count_must_be_positive_and_at_most_65535_bytes) {
    const std::string path = testDir() + "limits.hdf";
    struct Case {
        const char* name;
        int32 type;
        int32 count;
        bool accepted;
    };
    const Case cases[] = {
        {"char 0", DFNT_CHAR8, 0, false},          {"int32 0", DFNT_INT32, 0, false},
        {"char 65535", DFNT_CHAR8, 65535, true},   {"char 65536", DFNT_CHAR8, 65536, false},
        // The limit is on bytes, not on values.
        {"int16 32767", DFNT_INT16, 32767, true},  {"int16 32768", DFNT_INT16, 32768, false},
        {"float64 8191", DFNT_FLOAT64, 8191, true}, {"float64 8192", DFNT_FLOAT64, 8192, false},
    };
    const std::string buffer(65536 * 8, 'x');
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_CREATE)};
        ASSERT_TRUE(sd.valid());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(SDsetattr(sd.id(), c.name, c.type, c.count, buffer.data()) != hdf::kFail, c.accepted);
        }
        // A refused attribute leaves nothing behind that would make SDend fail.
        EXPECT_TRUE(sd.end());
    }
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    ASSERT_TRUE(sd.valid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AttrInfo info = readAttr(sd.id(), c.name);
        EXPECT_EQ(info.count, c.accepted ? c.count : -1);
    }
}

TEST(attribute_test, number_types_as_written) {
    const std::string path = testDir() + "types.hdf";
    const std::string bytes = "\x01\x82\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18";
    struct Case {
        const char* name;
        int32 type;
        int32 count_read_back;  // after SDend and reopening; 3 were written
    };
    const Case cases[] = {
        {"char8", DFNT_CHAR8, 3},   {"int8", DFNT_INT8, 3},       {"uint8", DFNT_UINT8, 3},
        {"int16", DFNT_INT16, 3},   {"uint16", DFNT_UINT16, 3},   {"int32", DFNT_INT32, 3},
        {"uint32", DFNT_UINT32, 3}, {"float32", DFNT_FLOAT32, 3}, {"float64", DFNT_FLOAT64, 3},
        // Little-endian int32 is taken and keeps its own code.
        {"lint32", DFNT_LINT32, 3},
        // Stored as three values, but read back as one: only the first byte
        // survives. Copying a DFNT_UCHAR8 attribute loses the rest.
        {"uchar8", DFNT_UCHAR8, 1},
    };
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_CREATE)};
        ASSERT_TRUE(sd.valid());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_NE(SDsetattr(sd.id(), c.name, c.type, 3, bytes.data()), hdf::kFail);
            // Within the session every type still reads back as written.
            const AttrInfo info = readAttr(sd.id(), c.name);
            EXPECT_EQ(info.type, c.type);
            EXPECT_EQ(info.count, 3);
        }
        ASSERT_TRUE(sd.end());
    }
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    ASSERT_TRUE(sd.valid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AttrInfo info = readAttr(sd.id(), c.name);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.count, c.count_read_back);
        EXPECT_EQ(info.bytes, bytes.substr(0, static_cast<size_t>(c.count_read_back * DFKNTsize(c.type))));
    }
}

TEST(attribute_test, type_codes_outside_the_usual_types_are_refused) {
    const std::string path = testDir() + "refused.hdf";
    struct Case {
        const char* name;
        int32 type;
    };
    const Case cases[] = {{"int64", DFNT_INT64},      {"uint64", DFNT_UINT64},    {"float128", DFNT_FLOAT128},
                          {"char16", DFNT_CHAR16},    {"native int32", DFNT_NINT32}, {"99", 99}};
    const std::string bytes(64, '\1');
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_CREATE)};
        ASSERT_TRUE(sd.valid());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(SDsetattr(sd.id(), c.name, c.type, 1, bytes.data()), hdf::kFail);
        }
        ASSERT_TRUE(sd.end());
    }
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    ASSERT_TRUE(sd.valid());
    int32 ndatasets = -1;
    int32 nglobals = -1;
    ASSERT_NE(SDfileinfo(sd.id(), &ndatasets, &nglobals), hdf::kFail);
    EXPECT_EQ(nglobals, 0);
}

TEST(attribute_test, replacing_changes_type_and_count_in_place) {
    const std::string path = testDir() + "replace.hdf";
    const int32 three[] = {1, 2, 3};
    const float64 two[] = {0.5, -0.25};
    const std::string long_text(32000, 'm');
    struct Value {
        int32 type;
        int32 count;
        std::string bytes;
    };
    struct Case {
        const char* name;
        Value before;
        Value after;
    };
    const Case cases[] = {
        {"int32 to text", {DFNT_INT32, 3, std::string(reinterpret_cast<const char*>(three), sizeof three)},
         {DFNT_CHAR8, 10, "abcdefghij"}},
        {"text to float64", {DFNT_CHAR8, 10, "abcdefghij"},
         {DFNT_FLOAT64, 2, std::string(reinterpret_cast<const char*>(two), sizeof two)}},
        // A padded 32000-byte metadata text replaced by its exact length.
        {"text shortened", {DFNT_CHAR8, 32000, long_text}, {DFNT_CHAR8, 5, "GROUP"}},
    };
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_CREATE)};
        ASSERT_TRUE(sd.valid());
        for (const Case& c : cases)
            ASSERT_NE(SDsetattr(sd.id(), c.name, c.before.type, c.before.count, c.before.bytes.data()), hdf::kFail);
        ASSERT_TRUE(sd.end());
    }
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
        ASSERT_TRUE(sd.valid());
        for (const Case& c : cases)
            ASSERT_NE(SDsetattr(sd.id(), c.name, c.after.type, c.after.count, c.after.bytes.data()), hdf::kFail);
        ASSERT_TRUE(sd.end());
    }
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    ASSERT_TRUE(sd.valid());
    int32 ndatasets = -1;
    int32 nglobals = -1;
    ASSERT_NE(SDfileinfo(sd.id(), &ndatasets, &nglobals), hdf::kFail);
    EXPECT_EQ(nglobals, 3);  // replaced, not added
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SDfindattr(sd.id(), c.name), static_cast<int32>(i));  // keeps its place
        const AttrInfo info = readAttr(sd.id(), c.name);
        EXPECT_EQ(info.type, c.after.type);
        EXPECT_EQ(info.count, c.after.count);
        EXPECT_EQ(info.bytes, c.after.bytes);
    }
}

// --- One file through the SD and the vgroup interfaces ---------------------

// The tool opens the product with SDstart, then Hopen on the same path for
// the vgroups. The library shares one open file between the two only when the
// path strings are equal; another spelling of the same file gets its own file
// record, and SDend then writes its view over the vgroups without any error.
TEST(shared_file_test, vgroups_survive_sdend_only_through_the_same_path_string) {
    const std::string dir = testDir();
    struct Case {
        const char* label;
        std::string hopen_path;  // the path the SD interface got, or another spelling
        bool vgroup_kept;
    };
    const Case cases[] = {{"same string", dir + "a.hdf", true}, {"other spelling", dir + "./a.hdf", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir + "a.hdf";
        ASSERT_TRUE(writeOneDataset(path));
        int32 member = 0;
        {
            hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
            ASSERT_TRUE(sd.valid());
            ASSERT_NE(SDsetattr(sd.id(), "note", DFNT_CHAR8, 4, "kept"), hdf::kFail);
            {
                hdf::SdDataset sds{SDselect(sd.id(), 0)};
                member = SDidtoref(sds.id());
                ASSERT_NE(member, hdf::kFail);
            }
            {
                hdf::VFile file{c.hopen_path.c_str(), DFACC_WRITE};
                ASSERT_TRUE(file.valid());
                hdf::Vgroup vg{Vattach(file.id(), -1, "w")};
                ASSERT_TRUE(vg.valid());
                ASSERT_NE(Vsetname(vg.id(), "top"), hdf::kFail);
                ASSERT_NE(Vsetclass(vg.id(), "SWATH"), hdf::kFail);
                ASSERT_EQ(Vaddtagref(vg.id(), DFTAG_NDG, member), 1);
                ASSERT_TRUE(vg.end());
            }  // Vend, Hclose
            ASSERT_TRUE(sd.end());
        }
        {
            hdf::VFile file{path.c_str(), DFACC_READ};
            ASSERT_TRUE(file.valid());
            const int32 ref = Vfind(file.id(), "top");
            EXPECT_EQ(ref != 0, c.vgroup_kept);
            if (ref != 0) {
                hdf::Vgroup vg{Vattach(file.id(), ref, "r")};
                ASSERT_TRUE(vg.valid());
                char cls[VGNAMELENMAX + 1] = {};
                ASSERT_NE(Vgetclass(vg.id(), cls), hdf::kFail);
                EXPECT_STREQ(cls, "SWATH");
                EXPECT_EQ(Vntagrefs(vg.id()), 1);
                EXPECT_TRUE(Vinqtagref(vg.id(), DFTAG_NDG, member));
            }
        }
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
        ASSERT_TRUE(sd.valid());
        EXPECT_EQ(readAttr(sd.id(), "note").bytes, "kept");
        // The member reference still names the dataset after SDend.
        EXPECT_EQ(SDreftoindex(sd.id(), member), 0);
    }
}

// --- Vgroup calls ----------------------------------------------------------

class vgroup_test : public ::testing::Test {
  protected:
    void SetUp() override { path_ = testDir() + "vgroups.hdf"; }
    std::string path_;
};

TEST_F(vgroup_test, vfind_gives_0_when_missing_and_the_lower_ref_of_twins) {
    int32 first = 0;
    {
        hdf::VFile file{path_.c_str(), DFACC_CREATE};
        ASSERT_TRUE(file.valid());
        EXPECT_EQ(Vfind(file.id(), "twin"), 0);
        hdf::Vgroup a{Vattach(file.id(), -1, "w")};
        hdf::Vgroup b{Vattach(file.id(), -1, "w")};
        ASSERT_TRUE(a.valid() && b.valid());
        ASSERT_NE(Vsetname(b.id(), "twin"), hdf::kFail);  // named first, yet the higher ref
        ASSERT_NE(Vsetname(a.id(), "twin"), hdf::kFail);
        first = VQueryref(a.id());
        ASSERT_LT(first, VQueryref(b.id()));
        EXPECT_EQ(Vfind(file.id(), "twin"), first);
        ASSERT_TRUE(a.end() && b.end());
    }
    hdf::VFile file{path_.c_str(), DFACC_READ};
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(Vfind(file.id(), "twin"), first);
    EXPECT_EQ(Vfind(file.id(), "none"), 0);
    EXPECT_EQ(Vfind(file.id(), ""), 0);
}

TEST_F(vgroup_test, vaddtagref_appends_a_pair_it_already_holds) {
    {
        hdf::VFile file{path_.c_str(), DFACC_CREATE};
        ASSERT_TRUE(file.valid());
        hdf::Vgroup vg{Vattach(file.id(), -1, "w")};
        ASSERT_NE(Vsetname(vg.id(), "fields"), hdf::kFail);
        EXPECT_EQ(Vaddtagref(vg.id(), DFTAG_NDG, 7), 1);  // the new number of entries
        EXPECT_EQ(Vaddtagref(vg.id(), DFTAG_NDG, 7), 2);
        ASSERT_TRUE(vg.end());
    }
    hdf::VFile file{path_.c_str(), DFACC_READ};
    ASSERT_TRUE(file.valid());
    hdf::Vgroup vg{Vattach(file.id(), Vfind(file.id(), "fields"), "r")};
    ASSERT_TRUE(vg.valid());
    EXPECT_EQ(Vntagrefs(vg.id()), 2);
}

TEST_F(vgroup_test, vinsert_refuses_a_child_already_held) {
    hdf::VFile file{path_.c_str(), DFACC_CREATE};
    ASSERT_TRUE(file.valid());
    hdf::Vgroup parent{Vattach(file.id(), -1, "w")};
    hdf::Vgroup inserted{Vattach(file.id(), -1, "w")};
    hdf::Vgroup added{Vattach(file.id(), -1, "w")};
    ASSERT_TRUE(parent.valid() && inserted.valid() && added.valid());
    ASSERT_EQ(Vaddtagref(parent.id(), DFTAG_NDG, 7), 1);

    EXPECT_EQ(Vinsert(parent.id(), inserted.id()), 1);  // the index of the new entry
    EXPECT_EQ(Vinsert(parent.id(), inserted.id()), hdf::kFail);
    // Held through Vaddtagref counts as held too.
    ASSERT_EQ(Vaddtagref(parent.id(), DFTAG_VG, VQueryref(added.id())), 3);
    EXPECT_EQ(Vinsert(parent.id(), added.id()), hdf::kFail);
    EXPECT_EQ(Vntagrefs(parent.id()), 3);
}

TEST_F(vgroup_test, calls_given_a_reference_number_fail) {
    hdf::VFile file{path_.c_str(), DFACC_CREATE};
    ASSERT_TRUE(file.valid());
    hdf::Vgroup parent{Vattach(file.id(), -1, "w")};
    hdf::Vgroup child{Vattach(file.id(), -1, "w")};
    ASSERT_TRUE(parent.valid() && child.valid());
    const int32 parent_ref = VQueryref(parent.id());
    const int32 child_ref = VQueryref(child.id());
    ASSERT_GT(parent_ref, 0);
    ASSERT_GT(child_ref, 0);

    EXPECT_EQ(Vinsert(parent_ref, child.id()), hdf::kFail);
    EXPECT_EQ(Vinsert(parent.id(), child_ref), hdf::kFail);
    EXPECT_EQ(Vaddtagref(parent_ref, DFTAG_NDG, 7), hdf::kFail);
    EXPECT_EQ(Vdetach(child_ref), hdf::kFail);
    // None of them touched the real vgroups.
    EXPECT_EQ(Vntagrefs(parent.id()), 0);
    EXPECT_TRUE(child.end());
}

// --- Sessions that change nothing ------------------------------------------

class unchanged_file_test : public ::testing::Test {
  protected:
    // A 1 km product around which an earlier run built a small vgroup tree:
    // "swath" (class SWATH) holding the vgroup "fields" and the dataset
    // EV_1KM_RefSB; "fields" holds Latitude.
    void SetUp() override {
        path_ = testDir() + "product.hdf";
        ASSERT_TRUE(fixture::write(path_, fixture::productOf(fixture::kMod021km, 2)));
        hdf::SdFile sd{SDstart(path_.c_str(), DFACC_RDWR)};
        ASSERT_TRUE(sd.valid());
        const int32 ev = refOf(sd.id(), "EV_1KM_RefSB");
        const int32 latitude = refOf(sd.id(), "Latitude");
        ASSERT_NE(ev, hdf::kFail);
        ASSERT_NE(latitude, hdf::kFail);
        {
            hdf::VFile file{path_.c_str(), DFACC_WRITE};
            ASSERT_TRUE(file.valid());
            hdf::Vgroup swath{Vattach(file.id(), -1, "w")};
            hdf::Vgroup fields{Vattach(file.id(), -1, "w")};
            ASSERT_TRUE(swath.valid() && fields.valid());
            ASSERT_NE(Vsetname(swath.id(), "swath"), hdf::kFail);
            ASSERT_NE(Vsetclass(swath.id(), "SWATH"), hdf::kFail);
            ASSERT_NE(Vsetname(fields.id(), "fields"), hdf::kFail);
            ASSERT_NE(Vsetclass(fields.id(), "SWATH Vgroup"), hdf::kFail);
            ASSERT_NE(Vinsert(swath.id(), fields.id()), hdf::kFail);
            ASSERT_NE(Vaddtagref(swath.id(), DFTAG_NDG, ev), hdf::kFail);
            ASSERT_NE(Vaddtagref(fields.id(), DFTAG_NDG, latitude), hdf::kFail);
            ASSERT_TRUE(fields.end() && swath.end());
        }
        ASSERT_TRUE(sd.end());
        before_ = contents(path_);
        ASSERT_FALSE(before_.empty());
    }

    static int32 refOf(int32 sd_id, const char* name) {
        hdf::SdDataset sds{SDselect(sd_id, SDnametoindex(sd_id, name))};
        return sds.valid() ? SDidtoref(sds.id()) : hdf::kFail;
    }

    std::string path_;
    std::string before_;
};

TEST_F(unchanged_file_test, sd_session_that_only_reads_leaves_the_bytes) {
    {
        hdf::SdFile sd{SDstart(path_.c_str(), DFACC_RDWR)};
        ASSERT_TRUE(sd.valid());
        int32 ndatasets = 0;
        int32 nglobals = 0;
        ASSERT_NE(SDfileinfo(sd.id(), &ndatasets, &nglobals), hdf::kFail);
        for (int32 i = 0; i < ndatasets; ++i) {
            hdf::SdDataset sds{SDselect(sd.id(), i)};
            char name[H4_MAX_NC_NAME + 1] = {};
            int32 rank = 0;
            int32 dims[H4_MAX_VAR_DIMS] = {};
            int32 type = 0;
            int32 nattrs = 0;
            ASSERT_NE(SDgetinfo(sds.id(), name, &rank, dims, &type, &nattrs), hdf::kFail);
        }
        EXPECT_EQ(readAttr(sd.id(), "Number of Scans").count, 1);
        ASSERT_TRUE(sd.end());
    }
    EXPECT_TRUE(contents(path_) == before_);
}

TEST_F(unchanged_file_test, a_file_of_an_older_library_opened_read_write_and_ended_keeps_its_bytes) {
    // The version object (tag 30: major, minor, release, text) made to say
    // 4.2.10: a session that reads and ends does not bring it up to date.
    std::string bytes = before_;
    size_t version = 0;
    for (size_t block = 4; block != 0 && block + 6 <= bytes.size();) {
        const auto at = [&](size_t i, int width) {
            uint32_t value = 0;
            for (int b = 0; b < width; ++b) value = value << 8 | static_cast<unsigned char>(bytes[i + b]);
            return value;
        };
        const uint32_t count = at(block, 2);
        for (uint32_t d = 0; d < count; ++d) {
            const size_t descriptor = block + 6 + 12 * d;
            if (at(descriptor, 2) == DFTAG_VERSION) version = at(descriptor + 4, 4);
        }
        block = at(block + 2, 4);
    }
    ASSERT_NE(version, 0u);
    bytes[version + 11] = 10;
    writeFile(path_, bytes);
    {
        hdf::SdFile sd{SDstart(path_.c_str(), DFACC_RDWR)};
        ASSERT_TRUE(sd.valid());
        uint32 major = 0;
        uint32 minor = 0;
        uint32 release = 0;
        char text[81] = {};  // the library's version text is at most 80 characters
        EXPECT_NE(SDnametoindex(sd.id(), "EV_1KM_RefSB"), hdf::kFail);
        hdf::VFile file{path_.c_str(), DFACC_WRITE};
        ASSERT_TRUE(file.valid());
        ASSERT_NE(Hgetfileversion(file.id(), &major, &minor, &release, text), hdf::kFail);
        EXPECT_EQ(release, 10u);
        ASSERT_TRUE(sd.end());
    }
    EXPECT_TRUE(contents(path_) == bytes);
}

TEST_F(unchanged_file_test, vgroup_attached_for_writing_and_only_read_leaves_the_bytes) {
    {
        hdf::SdFile sd{SDstart(path_.c_str(), DFACC_RDWR)};
        ASSERT_TRUE(sd.valid());
        hdf::VFile file{path_.c_str(), DFACC_WRITE};
        ASSERT_TRUE(file.valid());
        const int32 ref = Vfind(file.id(), "swath");
        ASSERT_NE(ref, 0);
        hdf::Vgroup vg{Vattach(file.id(), ref, "w")};
        ASSERT_TRUE(vg.valid());
        char name[VGNAMELENMAX + 1] = {};
        char cls[VGNAMELENMAX + 1] = {};
        ASSERT_NE(Vgetname(vg.id(), name), hdf::kFail);
        ASSERT_NE(Vgetclass(vg.id(), cls), hdf::kFail);
        EXPECT_STREQ(cls, "SWATH");
        int32 tags[4] = {};
        int32 refs[4] = {};
        ASSERT_EQ(Vgettagrefs(vg.id(), tags, refs, 4), 2);
        EXPECT_EQ(tags[0], DFTAG_VG);
        EXPECT_EQ(tags[1], DFTAG_NDG);
        EXPECT_TRUE(Vinqtagref(vg.id(), tags[1], refs[1]));
        EXPECT_TRUE(vg.end());
        // Then file ends (Vend, Hclose) and sd (SDend), as in the tool.
    }
    EXPECT_TRUE(contents(path_) == before_);
}

TEST_F(unchanged_file_test, refused_attribute_writes_leave_the_bytes) {
    {
        hdf::SdFile sd{SDstart(path_.c_str(), DFACC_RDWR)};
        ASSERT_TRUE(sd.valid());
        const std::string big(65536, ' ');
        const int64_t wide = 2;
        EXPECT_EQ(SDsetattr(sd.id(), "new", DFNT_CHAR8, 0, big.data()), hdf::kFail);
        EXPECT_EQ(SDsetattr(sd.id(), "Number of Scans", DFNT_CHAR8, 0, big.data()), hdf::kFail);
        EXPECT_EQ(SDsetattr(sd.id(), "Number of Scans", DFNT_CHAR8, 65536, big.data()), hdf::kFail);
        EXPECT_EQ(SDsetattr(sd.id(), "Number of Scans", DFNT_INT64, 1, &wide), hdf::kFail);
        ASSERT_TRUE(sd.end());
    }
    EXPECT_TRUE(contents(path_) == before_);
}

// Setting a value to what it already is still writes it: the tool compares
// before it writes for that reason.
TEST_F(unchanged_file_test, setting_a_value_it_already_has_grows_the_file) {
    struct Case {
        const char* label;
        bool (*set)(int32 sd_id, int32 vgroup_id);
    };
    const Case cases[] = {
        // SDend of a changed file writes all of the SD interface's own
        // vgroups, attribute vdatas and dimension records anew at the end of
        // the file, under new reference numbers; the old copies stay behind as
        // dead space (some 33 kB for this 2-scan 1 km product, every time).
        {"global attribute",
         [](int32 sd_id, int32) {
             const AttrInfo info = readAttr(sd_id, "Number of Scans");
             return info.count == 1 &&
                    SDsetattr(sd_id, "Number of Scans", info.type, info.count, info.bytes.data()) != hdf::kFail;
         }},
        // Vdetach writes the vgroup again at the end of the file.
        {"vgroup name", [](int32, int32 vgroup_id) { return Vsetname(vgroup_id, "swath") != hdf::kFail; }},
        {"vgroup class", [](int32, int32 vgroup_id) { return Vsetclass(vgroup_id, "SWATH") != hdf::kFail; }},
    };
    const std::string scans = [this] {
        hdf::SdFile sd{SDstart(path_.c_str(), DFACC_READ)};
        return readAttr(sd.id(), "Number of Scans").bytes;
    }();
    ASSERT_EQ(scans.size(), 4u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(path_, before_);
        {
            hdf::SdFile sd{SDstart(path_.c_str(), DFACC_RDWR)};
            ASSERT_TRUE(sd.valid());
            hdf::VFile file{path_.c_str(), DFACC_WRITE};
            ASSERT_TRUE(file.valid());
            hdf::Vgroup swath{Vattach(file.id(), Vfind(file.id(), "swath"), "w")};
            ASSERT_TRUE(swath.valid());
            ASSERT_TRUE(c.set(sd.id(), swath.id()));
            ASSERT_TRUE(swath.end());
        }
        EXPECT_GT(contents(path_).size(), before_.size());

        // Nothing is lost: the values are as they were, and the datasets keep
        // their references, so the vgroup tree still holds them.
        hdf::SdFile sd{SDstart(path_.c_str(), DFACC_READ)};
        ASSERT_TRUE(sd.valid());
        EXPECT_EQ(readAttr(sd.id(), "Number of Scans").bytes, scans);
        hdf::VFile file{path_.c_str(), DFACC_READ};
        ASSERT_TRUE(file.valid());
        hdf::Vgroup swath{Vattach(file.id(), Vfind(file.id(), "swath"), "r")};
        ASSERT_TRUE(swath.valid());
        char name[VGNAMELENMAX + 1] = {};
        char cls[VGNAMELENMAX + 1] = {};
        ASSERT_NE(Vgetname(swath.id(), name), hdf::kFail);
        ASSERT_NE(Vgetclass(swath.id(), cls), hdf::kFail);
        EXPECT_STREQ(name, "swath");
        EXPECT_STREQ(cls, "SWATH");
        int32 tag = 0;
        int32 ref = 0;
        ASSERT_NE(Vgettagref(swath.id(), 1, &tag, &ref), hdf::kFail);
        EXPECT_EQ(tag, DFTAG_NDG);
        EXPECT_EQ(SDreftoindex(sd.id(), ref), SDnametoindex(sd.id(), "EV_1KM_RefSB"));
    }
}


// The library writes its description of the file (the vgroups of classes
// CDF0.0, Var0.0, Dim0.0) anew at the end of a session that set an
// attribute, and does not carry over attributes set on those vgroups
// through the vgroup interface: a store drops them. A session that sets
// nothing leaves them.
namespace model_vgroup_attributes {

// The attributes of the first vgroup of that class, or -1 when there is none.
int32 attributesOfFirst(const std::string& path, const char* cls) {
    hdf::VFile file(path.c_str(), DFACC_READ);
    for (int32 ref = Vgetid(file.id(), -1); ref != hdf::kFail; ref = Vgetid(file.id(), ref)) {
        hdf::Vgroup vgroup{Vattach(file.id(), ref, "r")};
        char found[VGNAMELENMAX + 1] = {};
        Vgetclass(vgroup.id(), found);
        if (std::string(found) == cls) return Vnattrs(vgroup.id());
    }
    return -1;
}

bool setOnFirst(const std::string& path, const char* cls) {
    hdf::VFile file(path.c_str(), DFACC_WRITE);
    for (int32 ref = Vgetid(file.id(), -1); ref != hdf::kFail; ref = Vgetid(file.id(), ref)) {
        hdf::Vgroup vgroup{Vattach(file.id(), ref, "w")};
        char found[VGNAMELENMAX + 1] = {};
        Vgetclass(vgroup.id(), found);
        if (std::string(found) == cls) return Vsetattr(vgroup.id(), "note", DFNT_CHAR8, 4, "kept") != hdf::kFail;
    }
    return false;
}

TEST(model_vgroup_test, a_store_that_sets_an_attribute_drops_the_attributes_of_the_model_vgroups) {
    for (const char* cls : {"Var0.0", "CDF0.0", "Dim0.0"}) {
        SCOPED_TRACE(cls);
        const std::string path = testDir() + "/model_attributes.hdf";
        ASSERT_TRUE(writeOneDataset(path));
        ASSERT_TRUE(setOnFirst(path, cls));
        ASSERT_EQ(attributesOfFirst(path, cls), 1);
        {
            hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
            ASSERT_TRUE(sd.valid());
            ASSERT_TRUE(sd.end());
        }
        EXPECT_EQ(attributesOfFirst(path, cls), 1) << "a session that sets nothing";
        {
            hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
            ASSERT_NE(SDsetattr(sd.id(), "added", DFNT_CHAR8, 3, "new"), hdf::kFail);
            ASSERT_TRUE(sd.end());
        }
        EXPECT_EQ(attributesOfFirst(path, cls), 0) << "a session that set an attribute";
    }
}

}  // namespace model_vgroup_attributes

}  // namespace
}  // namespace swathnote
