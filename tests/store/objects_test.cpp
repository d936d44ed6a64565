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

using testing::makeTempDir;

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
    const std::string dir = makeTempDir("objects");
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
            if (d.tag == kVgroupTag || d.tag == kVdataHeaderTag) headers.push_back(d);
        }
        ASSERT_TRUE(file->load(headers));
        close(fd);

        std::map<uint16_t, Vgroup> vgroups;
        std::map<uint16_t, VdataHeader> vdatas;
        for (const Descriptor& d : headers) {
            const auto bytes = file->bytes(d.tag, d.ref);
            ASSERT_TRUE(bytes.has_value());
            if (d.tag == kVgroupTag) {
                const auto vgroup = parseVgroup(*bytes);
                ASSERT_TRUE(vgroup.has_value()) << "vgroup " << d.ref;
                vgroups.emplace(d.ref, *vgroup);
                // Cut short, or the same length of zeros, is not a vgroup.
                EXPECT_FALSE(parseVgroup(bytes->substr(0, bytes->size() - 4)).has_value());
                EXPECT_FALSE(parseVgroup(std::string(bytes->size(), '\0')).has_value());
            } else {
                const auto header = parseVdataHeader(*bytes);
                ASSERT_TRUE(header.has_value()) << "vdata " << d.ref;
                vdatas.emplace(d.ref, *header);
                EXPECT_FALSE(parseVdataHeader(std::string(bytes->size(), '\0')).has_value());
                const Descriptor* values = file->find(kVdataTag, d.ref);
                if (values) {
                    EXPECT_EQ(values->length, uint64_t{header->records} * header->record_size);
                }
            }
        }
        int roots = 0;
        Contents read;
        for (const auto& [ref, vgroup] : vgroups) {
            if (vgroup.cls != "CDF0.0") continue;
            ++roots;
            for (const auto& [tag, member] : vgroup.members) {
                if (tag == kVgroupTag && vgroups.count(member) && vgroups.at(member).cls == "Var0.0") {
                    read.datasets.insert(vgroups.at(member).name);
                }
                if (tag == kVdataHeaderTag && vdatas.count(member) && vdatas.at(member).cls == "Attr0.0") {
                    read.globals.insert(vdatas.at(member).name);
                }
            }
        }
        EXPECT_EQ(roots, 1);
        const Contents library = throughLibrary(path);
        EXPECT_FALSE(library.datasets.empty());
        EXPECT_EQ(read.datasets, library.datasets);
        EXPECT_EQ(read.globals, library.globals);
    }
}

}  // namespace
}  // namespace swathnote::store
