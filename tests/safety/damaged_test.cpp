// A damaged product is never reported converted unless the library opens
// it, and a refused run always leaves it as it was, whatever the library
// wrote: the products here are the fixture's with one byte of a dataset's
// vgroup changed, as a disk or a transfer damages files. The library reads
// each of them, but cannot store it: the worker refuses them before the
// store, and a worker built without that screen shows what stops the store
// then: the library, cleaning up the vgroup it cannot read whole, goes on to
// write over bytes a store never writes, and the write guard stops it there.

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>

#include "store/objects.hpp"
#include "tests/safety/product_test.hpp"

namespace swathnote::testing {
namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Where in `path` the tag of the first member with tag `tag` of a vgroup of
// class `cls` lies, and that vgroup's name and reference.
struct MemberAt {
    uint64_t offset = 0;
    std::string vgroup;
    uint16_t vgroup_ref = 0;
    uint16_t member_ref = 0;
};

std::optional<MemberAt> memberTagOf(const std::string& path, const std::string& cls, uint16_t tag) {
    const int fd = open(path.c_str(), O_RDONLY);
    auto file = store::ObjectFile::open(fd);
    std::optional<MemberAt> found;
    if (file) {
        std::vector<store::Descriptor> vgroups;
        for (const store::Descriptor& d : file->descriptors()) {
            if (d.tag == store::kVgroupTag) vgroups.push_back(d);
        }
        if (file->load(vgroups)) {
            for (const store::Descriptor& d : vgroups) {
                const auto vgroup = store::parseVgroup(*file->bytes(d.tag, d.ref));
                if (!vgroup || vgroup->cls != cls) continue;
                for (size_t i = 0; i < vgroup->members.size() && !found; ++i) {
                    if (vgroup->members[i].first != tag) continue;
                    found = MemberAt{uint64_t{d.offset} + 2 + 2 * i, std::string(vgroup->name), d.ref, vgroup->members[i].second};
                }
                if (found) break;
            }
        }
    }
    close(fd);
    return found;
}

// The product with that member's tag replaced by `now`; the member's place.
std::optional<MemberAt> retag(const std::string& path, const std::string& cls, uint16_t tag, uint16_t now) {
    const auto at = memberTagOf(path, cls, tag);
    if (!at) return at;
    std::string bytes = readFile(path);
    bytes[at->offset] = static_cast<char>(now >> 8);
    bytes[at->offset + 1] = static_cast<char>(now & 0xFF);
    writeFile(path, bytes);
    return at;
}

class DamagedProductTest : public ProductTest {
  protected:
    // The tool run on the product with the worker at `worker`, which must
    // leave the product as it was and exit 1 with `last` as its last line.
    void expectLeftAsItWas(const std::string& before, const std::string& last) {
        const ToolRun result = run(product_);
        EXPECT_EQ(result.exit_code, 1) << result.output;
        ASSERT_GE(result.output.size(), last.size()) << result.output;
        EXPECT_EQ(result.output.substr(result.output.size() - last.size()), last) << result.output;
        EXPECT_TRUE(readFile(product_) == before) << "the product was changed";
        EXPECT_FALSE(exists(journal_));
    }
    void useUnscreenedWorker() { copyFile(SWATHNOTE_UNSCREENED_WORKER, toolDir() + "swathnote-worker"); }
};

struct Damage {
    const char* label;
    int kind;
    uint16_t tag;  // a member of a dataset's vgroup
    uint16_t now;  // named instead by this tag
};

// The cases the sweeps over such products found: the number type named by
// tag 104 (which the library then stored as a product it could not open,
// reported converted), and the data group by 721 or 545 (which it rewrote in
// place, and a rollback of the index alone could not undo).
const Damage kDamages[] = {
    {"number type as 104", fixture::kMod02qkm, 106, 104},
    {"data group as 721", fixture::kMod01, 720, 721},
    {"data group as 545", fixture::kMod02hkm, 720, 545},
};

TEST_F(DamagedProductTest, a_vgroup_naming_what_the_index_lacks_is_refused_before_the_store) {
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.label);
        writeProduct(fixture::productOf(damage.kind, 2));
        const auto at = retag(product_, "Var0.0", damage.tag, damage.now);
        ASSERT_TRUE(at.has_value());
        const std::string before = readFile(product_);
        // The library still opens it, as the tool's recognition shows.
        const ToolRun result = run(product_);
        EXPECT_NE(result.output.find("Appending HDF-EOS/ECS metadata to " + product_), std::string::npos)
            << result.output;
        expectLeftAsItWas(before, "ERROR: " + product_ + " is damaged: its vgroup \"" + at->vgroup + "\" (reference " +
                                      std::to_string(at->vgroup_ref) + ") holds tag " + std::to_string(damage.now) +
                                      " reference " + std::to_string(at->member_ref) +
                                      ", which its index does not name; it is left as it was: fetch it again\n");
    }
}

TEST_F(DamagedProductTest, without_the_screen_the_store_is_stopped_or_undone_and_never_reported_converted) {
    useUnscreenedWorker();
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.label);
        writeProduct(fixture::productOf(damage.kind, 2));
        ASSERT_TRUE(retag(product_, "Var0.0", damage.tag, damage.now).has_value());
        const std::string before = readFile(product_);
        const ToolRun result = run(product_);
        EXPECT_EQ(result.exit_code, 1) << result.output;
        const std::regex stopped("ERROR: " + product_ +
                                 " is damaged: the HDF4 library would have rewritten [0-9]+ bytes at offset [0-9]+ in "
                                 "place; it is left as it was: fetch it again\n$");
        EXPECT_TRUE(std::regex_search(result.output, stopped)) << result.output;
        EXPECT_EQ(result.output.find("could not be stored"), std::string::npos) << result.output;
        EXPECT_TRUE(readFile(product_) == before) << "the product was changed";
        EXPECT_FALSE(exists(journal_));
    }
}

TEST_F(DamagedProductTest, a_vgroup_that_runs_past_its_bytes_is_refused_before_the_store) {
    // A dataset's vgroup whose name's length says more than the vgroup
    // holds: the library reads on past it and takes what follows in memory
    // for the name, so that what it reports of the product, before a store
    // and after, is whatever that memory held (a sweep found a product
    // reported converted whose dataset no reader found again).
    writeProduct(fixture::productOf(fixture::kMod01, 2));
    const auto at = memberTagOf(product_, "Var0.0", 720);
    ASSERT_TRUE(at.has_value());
    const int fd = open(product_.c_str(), O_RDONLY);
    auto file = store::ObjectFile::open(fd);
    close(fd);
    ASSERT_TRUE(file.has_value());
    const store::Descriptor* vgroup = file->find(store::kVgroupTag, at->vgroup_ref);
    ASSERT_NE(vgroup, nullptr);
    std::string bytes = readFile(product_);
    const uint16_t members = static_cast<uint16_t>(static_cast<unsigned char>(bytes[vgroup->offset]) << 8 |
                                                   static_cast<unsigned char>(bytes[vgroup->offset + 1]));
    bytes[vgroup->offset + 2 + 4 * members] = static_cast<char>(0x87);  // the name's length, high byte
    writeFile(product_, bytes);
    expectLeftAsItWas(bytes, "ERROR: " + product_ + " is damaged: its vgroup of reference " +
                                 std::to_string(at->vgroup_ref) + " runs past its " + std::to_string(vgroup->length) +
                                 " bytes; it is left as it was: fetch it again\n");
}

TEST_F(DamagedProductTest, a_sound_product_converts_as_before_with_the_unscreened_worker_too) {
    // The guard and the library's opening pass a sound product: what stops
    // the damaged ones above is their damage.
    useUnscreenedWorker();
    writeProduct(fixture::productOf(fixture::kMod021km, 2));
    const ToolRun result = run(product_);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, expectedOutput(fixture::kMod021km, product_));
    EXPECT_TRUE(convertedCompletely(product_, fixture::kMod021km, 2));
}

}  // namespace
}  // namespace swathnote::testing
