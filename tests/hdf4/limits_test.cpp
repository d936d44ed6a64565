// The limits of the HDF4 format as the library we link handles them: what it
// refuses, what it lets through and damages, and the sizes of what a store
// writes, which the tool adds up before it stores (store/room.hpp).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hdf/scoped_id.hpp"
#include "store/objects.hpp"
#include "store/room.hpp"
#include "tests/hdf4/test_files.hpp"

namespace swathnote {
namespace {

using hdf4_test::contents;
using hdf4_test::testDir;

// The file's objects as the read-back sees them.
std::optional<store::ObjectFile> objectsOf(const std::string& path, int& fd) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? std::nullopt : store::ObjectFile::open(fd);
}

// A tag of the range HDF4 leaves to users.
constexpr uint16 kUserTag = 0x8001;

TEST(format_limits_test, vgroups_and_attribute_headers_take_the_bytes_the_store_counts) {
    const std::string path = testDir() + "sizes.hdf";
    struct Vgroup {
        std::string name;
        std::string cls;
        int members;
    };
    const std::vector<Vgroup> vgroups = {
        {"", "", 0}, {"Swath Attributes", "SWATH Vgroup", 0}, {"MODIS_SWATH_Type_L1B", "SWATH", 3},
        {"Data Fields", "SWATH Vgroup", 23}, {std::string(200, 'n'), "c", 1000}};
    const std::vector<std::string> attributes = {"A", "HDFEOSVersion", "CoreMetadata.0", std::string(250, 'a')};
    std::vector<int32> refs;
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_CREATE)};
        ASSERT_TRUE(sd.valid());
        for (const std::string& name : attributes) {
            ASSERT_NE(SDsetattr(sd.id(), name.c_str(), DFNT_CHAR8, 5, "value"), hdf::kFail) << name;
        }
        hdf::VFile file(path.c_str(), DFACC_WRITE);
        ASSERT_TRUE(file.valid());
        for (const Vgroup& v : vgroups) {
            hdf::Vgroup vgroup{Vattach(file.id(), -1, "w")};
            ASSERT_TRUE(vgroup.valid());
            ASSERT_NE(Vsetname(vgroup.id(), v.name.c_str()), hdf::kFail);
            ASSERT_NE(Vsetclass(vgroup.id(), v.cls.c_str()), hdf::kFail);
            for (int i = 0; i < v.members; ++i) ASSERT_EQ(Vaddtagref(vgroup.id(), DFTAG_NDG, 1 + i), i + 1);
            refs.push_back(VQueryref(vgroup.id()));
        }
    }
    int fd = -1;
    auto file = objectsOf(path, fd);
    ASSERT_TRUE(file.has_value());
    for (size_t i = 0; i < vgroups.size(); ++i) {
        SCOPED_TRACE(vgroups[i].name.substr(0, 20));
        const store::Descriptor* d = file->find(store::kVgroupTag, static_cast<uint16_t>(refs[i]));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->length, store::vgroupBytes(vgroups[i].name.size(), vgroups[i].cls.size(),
                                                static_cast<size_t>(vgroups[i].members)));
    }
    std::vector<store::Descriptor> headers;
    for (const store::Descriptor& d : file->descriptors()) {
        if (d.tag == store::kVdataHeaderTag) headers.push_back(d);
    }
    ASSERT_TRUE(file->load(headers));
    for (const std::string& name : attributes) {
        SCOPED_TRACE(name.substr(0, 20));
        bool found = false;
        for (const store::Descriptor& d : headers) {
            const auto header = store::parseVdataHeader(*file->bytes(d.tag, d.ref));
            // A vdata's name is cut to 64 bytes.
            if (!header || header->name != name.substr(0, 64) || header->cls != "Attr0.0") continue;
            found = true;
            EXPECT_EQ(d.length, store::attributeHeaderBytes(name.size()));
            EXPECT_EQ(file->find(store::kVdataTag, d.ref)->length, 5u);
        }
        EXPECT_TRUE(found);
    }
    close(fd);
}

// A vgroup counts its members in 16 bits: the 65536th empties it, and
// Vaddtagref says 0, not -1. The tool counts members itself.
TEST(format_limits_test, the_member_after_65535_empties_a_vgroup_without_an_error) {
    const std::string path = testDir() + "members.hdf";
    hdf::VFile file(path.c_str(), DFACC_CREATE);
    ASSERT_TRUE(file.valid());
    hdf::Vgroup vgroup{Vattach(file.id(), -1, "w")};
    ASSERT_TRUE(vgroup.valid());
    for (int32 i = 1; i <= 65535; ++i) ASSERT_EQ(Vaddtagref(vgroup.id(), DFTAG_NDG, 1), i);
    EXPECT_EQ(Vntagrefs(vgroup.id()), 65535);
    EXPECT_EQ(Vaddtagref(vgroup.id(), DFTAG_NDG, 1), 0);
    EXPECT_EQ(Vntagrefs(vgroup.id()), 0);
}

// Nothing of a run reaches the file before a vgroup is detached or the
// session ends: a process that leaves by _exit before either, with
// attributes set and vgroups made, filled and linked, leaves the bytes.
TEST(format_limits_test, nothing_reaches_the_file_before_a_detach_or_the_end_of_the_session) {
    const std::string path = testDir() + "untouched.hdf";
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_CREATE)};
        int32 dims[] = {4, 5};
        hdf::SdDataset sds{SDcreate(sd.id(), "ds", DFNT_INT16, 2, dims)};
        ASSERT_TRUE(sds.end());
        ASSERT_NE(SDsetattr(sd.id(), "Number of Scans", DFNT_CHAR8, 2, "10"), hdf::kFail);
        ASSERT_TRUE(sd.end());
    }
    const std::string before = contents(path);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int32 sd = SDstart(path.c_str(), DFACC_RDWR);
        const std::string text(40000, 't');
        SDsetattr(sd, "CoreMetadata.0", DFNT_CHAR8, static_cast<int32>(text.size()), text.data());
        SDsetattr(sd, "Number of Scans", DFNT_CHAR8, 3, "203");
        const int32 file = Hopen(path.c_str(), DFACC_WRITE, 0);
        Vstart(file);
        const int32 swath = Vattach(file, -1, "w");
        Vsetname(swath, "swath");
        Vsetclass(swath, "SWATH");
        const int32 data = Vattach(file, -1, "w");
        Vsetname(data, "Data Fields");
        Vinsert(swath, data);
        const int32 dataset = SDselect(sd, 0);
        for (int i = 0; i < 1000; ++i) Vaddtagref(data, DFTAG_NDG, SDidtoref(dataset));
        _exit(Vntagrefs(data) == 1000 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(contents(path) == before);
}

// Every object takes a reference number from one pool of 65535 for the
// whole file. With all of them taken, no vgroup and no attribute can be
// made; the library says so.
TEST(format_limits_test, with_every_reference_number_taken_nothing_new_can_be_made) {
    const std::string path = testDir() + "references.hdf";
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_CREATE)};
        ASSERT_TRUE(sd.end());
    }
    {
        hdf::HFile file{Hopen(path.c_str(), DFACC_RDWR, 0)};
        ASSERT_TRUE(file.valid());
        const uint8 byte = 0;
        uint16 ref = 0;
        do {
            ref = Hnewref(file.id());
            ASSERT_NE(ref, 0);
            ASSERT_NE(Hputelement(file.id(), kUserTag, ref, &byte, 1), hdf::kFail);
        } while (ref != store::kReferences);
        ASSERT_TRUE(file.end());
    }
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
    ASSERT_TRUE(sd.valid());
    {
        hdf::VFile file(path.c_str(), DFACC_WRITE);
        ASSERT_TRUE(file.valid());
        EXPECT_EQ(Vattach(file.id(), -1, "w"), hdf::kFail);
    }
    ASSERT_NE(SDsetattr(sd.id(), "CoreMetadata.0", DFNT_CHAR8, 4, "text"), hdf::kFail);
    EXPECT_FALSE(sd.end()) << "a store without a reference number left was accepted";
}

// A new index block is as large as the file's first (of at least 4
// descriptors), and is added only when no descriptor is free.
TEST(format_limits_test, a_new_index_block_has_as_many_descriptors_as_the_first) {
    for (const int slots : {4, 5, 200}) {
        SCOPED_TRACE(std::to_string(slots) + " descriptors in the first block");
        const std::string path = testDir() + "blocks.hdf";
        {
            hdf::HFile file{Hopen(path.c_str(), DFACC_CREATE, static_cast<int16>(slots))};
            ASSERT_TRUE(file.valid());
            const uint8 byte = 0;
            for (int i = 0; i < 2 * slots + 1; ++i) {
                ASSERT_NE(Hputelement(file.id(), kUserTag, Hnewref(file.id()), &byte, 1), hdf::kFail);
            }
            ASSERT_TRUE(file.end());
        }
        int fd = -1;
        const auto blocks = [&] {
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            return store::indexBlocks(fd);
        }();
        close(fd);
        ASSERT_TRUE(blocks.has_value());
        ASSERT_EQ(blocks->size(), 3u);
        for (const store::ByteRange& block : *blocks) EXPECT_EQ(block.length, 6u + 12u * static_cast<uint32_t>(slots));
    }
}

// A file holds at most 3000 global attributes: the library refuses the
// next, and a store of the 3000 succeeds.
TEST(format_limits_test, a_file_holds_at_most_3000_global_attributes) {
    const std::string path = testDir() + "globals.hdf";
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_CREATE)};
    ASSERT_TRUE(sd.valid());
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "attribute " + std::to_string(i);
        ASSERT_NE(SDsetattr(sd.id(), name.c_str(), DFNT_CHAR8, 1, "x"), hdf::kFail) << name;
    }
    EXPECT_EQ(SDsetattr(sd.id(), "one more", DFNT_CHAR8, 1, "x"), hdf::kFail);
    // An attribute already there may still be set.
    EXPECT_NE(SDsetattr(sd.id(), "attribute 0", DFNT_CHAR8, 2, "xy"), hdf::kFail);
    EXPECT_TRUE(sd.end());
}

}  // namespace
}  // namespace swathnote
