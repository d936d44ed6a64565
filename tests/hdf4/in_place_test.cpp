// Where the library writes when a session ends that stored: the journal of a
// run saves the index blocks and the tail of a product, so a store must write
// nothing else below the product's former end. A session that sets a global
// attribute and adds a vgroup, as a run does, writes the library's file model
// again at the end, deletes the old one in the index, and leaves every other
// byte as it was, whatever features the product holds. What the library does
// write in place, and when, is shown here too: a dataset's NDG, where deleting
// the old file model stops early; a linked-block dataset's last block, its
// header and its dimension's value, when data is appended; and a version
// object appended to a file that had none.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hdf/dataset_info.hpp"
#include "hdf/scoped_id.hpp"
#include "store/index.hpp"
#include "store/objects.hpp"
#include "tests/fixture/features.hpp"
#include "tests/hdf4/test_files.hpp"

namespace swathnote {
namespace {

using hdf4_test::contents;
using hdf4_test::testDir;

// A file as it was before a session: its bytes, index blocks and objects.
struct Before {
    std::string bytes;
    std::vector<store::ByteRange> blocks;
    std::vector<store::Descriptor> objects;
    uint64_t end = 0;  // the furthest end of an object or block: where the library appends
};

std::optional<Before> before(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto blocks = store::indexBlocks(fd);
    auto objects = store::ObjectFile::open(fd);
    close(fd);
    if (!blocks || !objects) return std::nullopt;
    return Before{contents(path), *blocks, objects->descriptors(), objects->furthestEnd()};
}

// What changed below where the library appends, outside the index blocks:
// the number of bytes, and the objects they lie in as "tag/ref" (a byte in
// none as "-").
struct InPlace {
    size_t bytes = 0;
    std::vector<std::string> objects;
};

InPlace inPlace(const Before& was, const std::string& now) {
    InPlace found;
    const size_t below = static_cast<size_t>(std::min<uint64_t>(was.end, now.size()));
    for (size_t at = 0; at < below; ++at) {
        if (was.bytes[at] == now[at]) continue;
        bool in_index = false;
        for (const store::ByteRange& block : was.blocks)
            in_index = in_index || (at >= block.offset && at < block.offset + block.length);
        if (in_index) continue;
        ++found.bytes;
        std::string object = "-";
        for (const store::Descriptor& d : was.objects) {
            if (at >= d.offset && at < uint64_t{d.offset} + d.length)
                object = std::to_string(d.tag) + "/" + std::to_string(d.ref);
        }
        if (found.objects.empty() || found.objects.back() != object) found.objects.push_back(object);
    }
    return found;
}

// A session as a run stores: a new global attribute, and a new vgroup that
// holds the dataset `member`; then the library's file model is stored at its
// end.
bool storeAsARun(const std::string& path, const std::string& member) {
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
    if (!sd.valid()) return false;
    int32 ref = hdf::kFail;
    {
        hdf::SdDataset sds{SDselect(sd.id(), SDnametoindex(sd.id(), member.c_str()))};
        if (!sds.valid()) return false;
        ref = SDidtoref(sds.id());
    }
    const char text[] = "GROUP=SwathStructure\nEND_GROUP=SwathStructure\nEND\n";
    if (ref == hdf::kFail ||
        SDsetattr(sd.id(), "StructMetadata.0", DFNT_CHAR8, static_cast<int32>(std::strlen(text)), text) == hdf::kFail) {
        return false;
    }
    {
        hdf::VFile file{path.c_str(), DFACC_WRITE};
        if (!file.valid()) return false;
        hdf::Vgroup swath{Vattach(file.id(), -1, "w")};
        if (!swath.valid() || Vsetname(swath.id(), "swath") == hdf::kFail ||
            Vsetclass(swath.id(), "SWATH") == hdf::kFail || Vaddtagref(swath.id(), DFTAG_NDG, ref) == hdf::kFail ||
            !swath.end()) {
            return false;
        }
    }
    return sd.end();
}

fixture::Product written(int kind, int nscans) {
    fixture::Product product = fixture::productOf(kind, nscans);
    for (fixture::Dataset& d : product.datasets) d.written = true;
    return product;
}

TEST(in_place_test, a_store_of_the_file_model_writes_below_the_former_end_only_index_blocks) {
    struct Case {
        const char* label;
        bool (*make)(const std::string& path);
        const char* member;
    };
    const Case cases[] = {
        {"plain", [](const std::string& p) { return fixture::write(p, written(fixture::kMod021km, 2)); },
         "EV_1KM_RefSB"},
        {"deflate",
         [](const std::string& p) {
             return fixture::writeDeflated(p, written(fixture::kMod021km, 2), {"EV_1KM_RefSB", "SolarZenith"}, 6);
         },
         "EV_1KM_RefSB"},
        {"chunks",
         [](const std::string& p) {
             return fixture::writeChunked(p, written(fixture::kMod02qkm, 2), "EV_250_RefSB", {1, 40, 1354});
         },
         "EV_250_RefSB"},
        {"linked blocks",
         [](const std::string& p) { return fixture::writeGrown(p, written(fixture::kMod03, 3), "Height"); }, "Height"},
        {"external file",
         [](const std::string& p) {
             return fixture::writeExternal(p, written(fixture::kMod02hkm, 2), "EV_500_RefSB", "EV_500_RefSB.dat");
         },
         "EV_500_RefSB"},
        {"vgroup with attributes",
         [](const std::string& p) {
             return fixture::write(p, written(fixture::kMod03, 2)) && fixture::addStationNote(p);
         },
         "Height"},
        {"vdata with attributes",
         [](const std::string& p) {
             return fixture::write(p, written(fixture::kMod021km, 2)) && fixture::addSwathMetadata(p, 2);
         },
         "EV_1KM_RefSB"},
        {"annotations",
         [](const std::string& p) {
             return fixture::write(p, written(fixture::kMod021km, 2)) && fixture::annotate(p, "EV_1KM_RefSB");
         },
         "EV_1KM_RefSB"},
        {"hrepack with chunks and gzip",
         [](const std::string& p) {
             return fixture::write(p + ".source", written(fixture::kMod021km, 2)) &&
                    fixture::repack(p + ".source", p, {"-c", "*:1x10x677", "-t", "*:GZIP 6"});
         },
         "EV_1KM_RefSB"},
    };
    ASSERT_TRUE(fixture::haveHrepack()) << "hdf4-tools is not installed";
    const std::string dir = testDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir + "product.hdf";
        ASSERT_TRUE(c.make(path));
        const auto was = before(path);
        ASSERT_TRUE(was.has_value());
        ASSERT_TRUE(storeAsARun(path, c.member));
        const std::string now = contents(path);
        EXPECT_GT(now.size(), was->bytes.size());
        const InPlace changed = inPlace(*was, now);
        EXPECT_EQ(changed.bytes, 0u) << "in objects " << ::testing::PrintToString(changed.objects);
    }
}

TEST(in_place_test, a_dataset_without_its_dimension_record_gets_its_ndg_written_again_in_place) {
    // Deleting the old file model goes through each dataset's vgroup and
    // stops at the first member it cannot delete (the missing dimension
    // record), a failure the library ignores: the NDG after it stays, and
    // the file model written again puts the dataset's new NDG, of the same
    // reference and length, over the old one.
    const std::string path = testDir() + "product.hdf";
    ASSERT_TRUE(fixture::write(path, fixture::productOf(fixture::kMod021km, 2)));
    ASSERT_TRUE(fixture::dropDimensionRecord(path, "EV_1KM_RefSB"));
    int32 ref = hdf::kFail;
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
        ASSERT_TRUE(sd.valid()) << "the library reads the product without the record";
        hdf::SdDataset sds{SDselect(sd.id(), SDnametoindex(sd.id(), "EV_1KM_RefSB"))};
        ASSERT_TRUE(sds.valid());
        ref = SDidtoref(sds.id());
    }
    const auto was = before(path);
    ASSERT_TRUE(was.has_value());
    ASSERT_TRUE(storeAsARun(path, "Latitude"));
    const InPlace changed = inPlace(*was, contents(path));
    EXPECT_GT(changed.bytes, 0u);
    EXPECT_EQ(changed.objects, std::vector<std::string>{std::to_string(DFTAG_NDG) + "/" + std::to_string(ref)});
}

TEST(in_place_test, appending_to_a_linked_block_dataset_writes_in_place) {
    // Not what a run does (it writes no data), but what a chain that grows a
    // granule does to it: the new row goes into the room left in the last
    // block, the special header's length is updated, and the end of the
    // session writes the unlimited dimension's new size into its value.
    const std::string path = testDir() + "product.hdf";
    ASSERT_TRUE(fixture::writeGrown(path, written(fixture::kMod03, 3), "Height"));
    const auto was = before(path);
    ASSERT_TRUE(was.has_value());
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
        ASSERT_TRUE(sd.valid());
        hdf::SdDataset sds{SDselect(sd.id(), SDnametoindex(sd.id(), "Height"))};
        const auto info = hdf::datasetInfo(sds.id());
        ASSERT_TRUE(info.has_value());
        ASSERT_EQ(info->dims.size(), 2u);
        std::vector<int16> row(static_cast<size_t>(info->dims[1]), 7);
        int32 start[] = {info->dims[0], 0};
        int32 edges[] = {1, info->dims[1]};
        ASSERT_NE(SDwritedata(sds.id(), start, nullptr, edges, row.data()), hdf::kFail);
        ASSERT_TRUE(sds.end());
        ASSERT_TRUE(sd.end());
    }
    const std::string now = contents(path);
    EXPECT_EQ(now.size(), was->bytes.size()) << "the row fit in the last block";
    const InPlace changed = inPlace(*was, now);
    std::vector<std::string> tags;
    for (const std::string& object : changed.objects) tags.push_back(object.substr(0, object.find('/')));
    // The special header of the data (its tag with bit 14 set), a linked
    // block, and the values of a vdata: the dimension's.
    EXPECT_EQ(tags, (std::vector<std::string>{std::to_string(DFTAG_SD | 0x4000), std::to_string(DFTAG_LINKED),
                                              std::to_string(DFTAG_VS)}));
}

TEST(in_place_test, a_file_without_a_version_object_gets_one_at_the_end_of_a_session_that_changes_nothing) {
    const std::string dir = testDir();
    const std::string path = dir + "product.hdf";
    ASSERT_TRUE(fixture::write(path, fixture::productOf(fixture::kMod021km, 2)));
    ASSERT_TRUE(fixture::dropVersion(path));
    const auto was = before(path);
    ASSERT_TRUE(was.has_value());
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
        ASSERT_TRUE(sd.valid());
        int32 datasets = 0;
        int32 globals = 0;
        ASSERT_NE(SDfileinfo(sd.id(), &datasets, &globals), hdf::kFail);
        ASSERT_TRUE(sd.end());
    }
    const std::string now = contents(path);
    EXPECT_EQ(inPlace(*was, now).bytes, 0u);
    // Appended past where the objects ended: 4 bytes each of major, minor
    // and release, and 80 of text; then the one pad byte the library leaves
    // after its last object.
    const auto after = before(path);
    ASSERT_TRUE(after.has_value());
    std::vector<store::Descriptor> versions;
    for (const store::Descriptor& d : after->objects)
        if (d.tag == DFTAG_VERSION) versions.push_back(d);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_GE(versions[0].offset, was->end);
    EXPECT_EQ(versions[0].length, 92u);
    EXPECT_EQ(now.size(), uint64_t{versions[0].offset} + versions[0].length + 1);
    hdf::HFile file{Hopen(path.c_str(), DFACC_READ, 0)};
    uint32 major = 0;
    uint32 minor = 0;
    uint32 release = 0;
    char text[81] = {};
    ASSERT_NE(Hgetfileversion(file.id(), &major, &minor, &release, text), hdf::kFail);
    EXPECT_EQ(major, 4u);
    // With its version object in place, the same session leaves the bytes.
    const std::string with_version = contents(path);
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
        ASSERT_TRUE(sd.valid());
        ASSERT_TRUE(sd.end());
    }
    EXPECT_TRUE(contents(path) == with_version);
}

}  // namespace
}  // namespace swathnote
