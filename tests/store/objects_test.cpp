// The object reader of the read-back: what it reads of a product the library
// wrote must be what the library itself reads, and a torn object is refused.

#include "store/objects.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "hdf/scoped_id.hpp"
#include "tests/fixture/product_builder.hpp"
#include "tests/support/readback.hpp"
#include "tests/support/tool_run.hpp"

namespace swathnote::store {
namespace {

using testing::TempDir;

struct Contents {
    std::set<std::string> datasets;
    std::set<std::string> globals;
};

Contents throughLibrary(const std::string& path) {
    const std::vector<std::string> datasets = testing::datasetNames(path);
    const std::vector<std::string> globals = testing::globalAttributeNames(path);
    return {{datasets.begin(), datasets.end()}, {globals.begin(), globals.end()}};
}

TEST(objects_test, what_it_reads_of_each_kind_is_what_the_library_reads) {
    const TempDir temp("objects");
    const std::string& dir = temp.path();
    for (int kind : {fixture::kMod01, fixture::kMod03, fixture::kMod021km, fixture::kMod02hkm, fixture::kMod02qkm}) {
        SCOPED_TRACE(kind);
        const std::string path = dir + "product" + std::to_string(kind) + ".hdf";
        ASSERT_TRUE(fixture::write(path, fixture::productOf(kind, 2)));
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        auto file = ObjectFile::open(fd);
        ASSERT_TRUE(file.has_value());
        std::vector<Descriptor> headers;
        for (const Descriptor& d : file->descriptors()) {
            // Only the headers are loaded. The values of a vdata are checked later by the length
            // in their descriptor, without reading them.
            if (d.tag == kVgroupTag || d.tag == kVdataHeaderTag) headers.push_back(d);
        }
        ASSERT_TRUE(file->load(headers));
        // The calls to bytes() and find() below run after the close, so load must have kept what
        // it read.
        close(fd);

        std::map<uint16_t, Vgroup> vgroups;
        std::map<uint16_t, VdataHeader> vdatas;
        for (const Descriptor& d : headers) {
            const auto bytes = file->bytes(d.tag, d.ref);
            ASSERT_TRUE(bytes.has_value());
            if (d.tag == kVgroupTag) {
                const auto vgroup = parseVgroup(*bytes);
                ASSERT_TRUE(vgroup.has_value()) << "vgroup " << d.ref;
                EXPECT_TRUE(vgroup->exact) << "vgroup " << d.ref;
                vgroups.emplace(d.ref, *vgroup);
                // Cut short, or the same length of zeros, is not one as the
                // library writes it.
                const auto cut = parseVgroup(bytes->substr(0, bytes->size() - 4));
                EXPECT_FALSE(cut && cut->exact);
                const auto zeros = parseVgroup(std::string(bytes->size(), '\0'));
                EXPECT_FALSE(zeros && zeros->exact);
            } else {
                const auto header = parseVdataHeader(*bytes);
                ASSERT_TRUE(header.has_value()) << "vdata " << d.ref;
                EXPECT_TRUE(header->exact) << "vdata " << d.ref;
                vdatas.emplace(d.ref, *header);
                const auto zeros = parseVdataHeader(std::string(bytes->size(), '\0'));
                EXPECT_FALSE(zeros && zeros->exact);
                // The values of a vdata are stored under the same ref as its header but another
                // tag. A vdata may have no values written, so finding none is no failure.
                const Descriptor* values = file->find(kVdataTag, d.ref);
                if (values) {
                    EXPECT_EQ(values->length, uint64_t{header->records} * header->record_size);
                }
            }
        }
        int roots = 0;
        Contents read;
        for (const auto& [ref, vgroup] : vgroups) {
            // The library's SD interface hangs a file's contents from one vgroup of class CDF0.0.
            // Its member vgroups of class Var0.0 are the datasets, and its member vdatas of class
            // Attr0.0 are the global attributes; an attribute of a dataset is a member of that
            // dataset's own vgroup and so is not picked up here.
            if (vgroup.cls != "CDF0.0") continue;
            ++roots;
            for (const auto& [tag, member] : vgroup.members) {
                if (tag == kVgroupTag && vgroups.count(member) && vgroups.at(member).cls == "Var0.0") {
                    read.datasets.emplace(vgroups.at(member).name);
                }
                if (tag == kVdataHeaderTag && vdatas.count(member) && vdatas.at(member).cls == "Attr0.0") {
                    read.globals.emplace(vdatas.at(member).name);
                }
            }
        }
        EXPECT_EQ(roots, 1);
        const Contents library = throughLibrary(path);
        // Two empty sets would compare equal, so the library must have found something first.
        EXPECT_FALSE(library.datasets.empty());
        EXPECT_EQ(read.datasets, library.datasets);
        EXPECT_EQ(read.globals, library.globals);
    }
}

// Every vgroup and vdata header of the file, parsed.
struct Parsed {
    // Keyed by ref, in two maps because a ref is unique only together with its tag: a vgroup and a
    // vdata may share one.
    std::map<uint16_t, Vgroup> vgroups;
    std::map<uint16_t, VdataHeader> vdatas;
};

// Loads the headers in one call and then parses them. A failed load gives two empty maps and an
// unreadable object is left out, so callers have to look for what they need before using it.
Parsed parsedObjects(ObjectFile& file) {
    std::vector<Descriptor> headers;
    for (const Descriptor& d : file.descriptors()) {
        if (d.tag == kVgroupTag || d.tag == kVdataHeaderTag) headers.push_back(d);
    }
    Parsed parsed;
    if (!file.load(headers)) return parsed;
    for (const Descriptor& d : headers) {
        const auto bytes = file.bytes(d.tag, d.ref);
        if (!bytes) continue;
        if (d.tag == kVgroupTag) {
            if (auto vgroup = parseVgroup(*bytes)) parsed.vgroups.emplace(d.ref, std::move(*vgroup));
        } else if (auto header = parseVdataHeader(*bytes)) {
            parsed.vdatas.emplace(d.ref, std::move(*header));
        }
    }
    return parsed;
}

TEST(objects_test, vgroups_and_vdatas_with_attributes_of_their_own_read_as_the_library_wrote_them) {
    const TempDir dir("objects");
    const std::string path = dir.path() + "attributes.hdf";
    {
        // The block ends the library's use of the file before it is opened again below. Locals are
        // destroyed in reverse order, so the vgroup goes before the file it belongs to; the vdata
        // is a bare id and has to be detached by hand.
        hdf::VFile file(path.c_str(), DFACC_CREATE);
        ASSERT_TRUE(file.valid());
        hdf::Vgroup vgroup{Vattach(file.id(), -1, "w")};
        Vsetname(vgroup.id(), "Station Note");
        Vsetclass(vgroup.id(), "Station");
        ASSERT_NE(Vsetattr(vgroup.id(), "operator", DFNT_CHAR8, 5, "hello"), hdf::kFail);
        const int32 vdata = VSattach(file.id(), -1, "w");
        ASSERT_NE(vdata, hdf::kFail);
        VSsetname(vdata, "Passes");
        VSfdefine(vdata, "orbit", DFNT_INT32, 1);
        VSsetfields(vdata, "orbit");
        const int32 orbit = 41234;
        VSwrite(vdata, reinterpret_cast<const uint8*>(&orbit), 1, FULL_INTERLACE);
        const int32 version = 2;
        // _HDF_VDATA puts the attribute on the vdata as a whole and 0 puts the next one on its
        // first field; they are read back below as fields -1 and 0.
        ASSERT_NE(VSsetattr(vdata, _HDF_VDATA, "version", DFNT_INT32, 1, &version), hdf::kFail);
        ASSERT_NE(VSsetattr(vdata, 0, "units", DFNT_CHAR8, 3, "rev"), hdf::kFail);
        Vinsert(vgroup.id(), vdata);
        VSdetach(vdata);
    }
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto file = ObjectFile::open(fd);
    ASSERT_TRUE(file.has_value());
    Parsed parsed = parsedObjects(*file);
    close(fd);

    const Vgroup* station = nullptr;
    for (const auto& [ref, vgroup] : parsed.vgroups) {
        if (vgroup.cls == "Station") station = &vgroup;
    }
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->name, "Station Note");
    EXPECT_EQ(station->version, 4);
    EXPECT_TRUE(station->exact);
    ASSERT_EQ(station->attributes.size(), 1u);
    // The attribute is listed apart from the members: the vgroup has the one vdata that was
    // inserted, and the operator attribute does not add to it.
    ASSERT_EQ(station->members.size(), 1u);
    // Each attribute is a vdata of class Attr0.0 named by the attribute.
    const auto attribute = parsed.vdatas.find(station->attributes[0].ref);
    ASSERT_NE(attribute, parsed.vdatas.end());
    EXPECT_EQ(station->attributes[0].tag, kVdataHeaderTag);
    EXPECT_EQ(attribute->second.name, "operator");
    EXPECT_EQ(attribute->second.cls, "Attr0.0");

    const auto passes = parsed.vdatas.find(station->members[0].second);
    ASSERT_NE(passes, parsed.vdatas.end());
    EXPECT_EQ(passes->second.name, "Passes");
    EXPECT_EQ(passes->second.version, 4);
    EXPECT_TRUE(passes->second.exact);
    EXPECT_EQ(passes->second.records, 1u);
    ASSERT_EQ(passes->second.attributes.size(), 2u);
    EXPECT_EQ(passes->second.attributes[0].field, -1);
    EXPECT_EQ(passes->second.attributes[1].field, 0);
    EXPECT_EQ(parsed.vdatas.at(passes->second.attributes[1].ref).name, "units");
}

TEST(objects_test, an_object_is_read_as_far_as_the_library_reads_it) {
    // Count 1, member (1965, 7), name "n", class "c", extension 0 0, then
    // version, more and the pad byte.
    const std::string plain("\x00\x01\x07\xAD\x00\x07\x00\x01n\x00\x01" "c\x00\x00\x00\x00\x00\x03\x00\x00\x00", 21);
    // Counting from 0, the count is at 0, the member's tag and ref at 2 and 4 (0x07AD is 1965),
    // the name's length at 6 and the class's at 9, the extension at 12, the version at 16, more at
    // 18 and the pad byte at 20.
    const auto vgroup = parseVgroup(plain);
    ASSERT_TRUE(vgroup.has_value());
    EXPECT_TRUE(vgroup->exact);
    EXPECT_EQ(vgroup->name, "n");
    ASSERT_EQ(vgroup->members.size(), 1u);
    EXPECT_EQ(vgroup->members[0], std::make_pair(uint16_t{1965}, uint16_t{7}));

    struct Case {
        const char* label;
        std::string bytes;
        bool parsed;
        bool exact;
    };
    std::string past_version = plain;
    // 21 - 4 = 17, the low byte of the version.
    past_version[plain.size() - 4] = 5;  // the library reads nothing of it
    std::string name_past_end = plain;
    // The low byte of the name's length: 40 bytes are claimed and 13 are left after it.
    name_past_end[7] = 40;  // a name longer than the object
    std::string version_two = plain;
    version_two[plain.size() - 4] = 2;  // read as 3 is
    // parsed says whether parseVgroup returns anything, exact whether the bytes are what the
    // library would have written. The extra bytes of the last case go in before index 17, ahead of
    // the low byte of the version; as they are zeros, the last five bytes are still 00 03 00 00 00
    // and the version counted from the end is 3, with two bytes left over between the fields.
    const Case cases[] = {
        {"as written", plain, true, true},
        {"past version 4", past_version, true, false},
        {"a name past the end", name_past_end, false, false},
        {"version 2", version_two, true, false},
        {"shorter than a version", plain.substr(0, 4), false, false},
        {"more bytes after the fields", plain.substr(0, 17) + std::string(2, '\0') + plain.substr(17), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto read = parseVgroup(c.bytes);
        EXPECT_EQ(read.has_value(), c.parsed);
        if (read) {
            EXPECT_EQ(read->exact, c.exact);
        }
    }
    EXPECT_TRUE(parseVgroup(past_version)->members.empty());
}

TEST(objects_test, a_special_element_is_named_by_its_base_tag) {
    const TempDir dir("objects");
    const std::string path = dir.path() + "compressed.hdf";
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_CREATE)};
        ASSERT_TRUE(sd.valid());
        int32 dims[2] = {4, 8};
        hdf::SdDataset dataset{SDcreate(sd.id(), "squeezed", DFNT_INT16, 2, dims)};
        comp_info deflate{};
        deflate.deflate.level = 6;
        // Compression has to be chosen before the first write of data, and the data has to be
        // written for a compressed element to exist.
        ASSERT_NE(SDsetcompress(dataset.id(), COMP_CODE_DEFLATE, &deflate), hdf::kFail);
        int16 values[32] = {};
        int32 start[2] = {0, 0};
        ASSERT_NE(SDwritedata(dataset.id(), start, nullptr, dims, values), hdf::kFail);
    }
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto file = ObjectFile::open(fd);
    ASSERT_TRUE(file.has_value());
    const Parsed parsed = parsedObjects(*file);
    close(fd);
    int special = 0;
    for (const auto& [ref, vgroup] : parsed.vgroups) {
        for (const auto& [tag, member] : vgroup.members) {
            // The vgroup lists the member by its plain tag while the index has it with kSpecialBit
            // set; names() must accept either, and special counts the members for which the plain
            // lookup alone would have failed.
            EXPECT_TRUE(file->names(tag, member)) << tag << "/" << member;
            if (file->find(tag, member) == nullptr && file->find(tag | kSpecialBit, member) != nullptr) ++special;
        }
    }
    // Without such a member the loop would pass and prove nothing.
    EXPECT_GT(special, 0) << "the compressed data is not named by its special tag in the index";
    EXPECT_FALSE(file->names(kVgroupTag, 65000));
}

}  // namespace
}  // namespace swathnote::store
