/*
 * Turns a product's bytes into a list of labelled byte positions, then overwrites a few of them as
 * a seed draws. The object index is parsed first, straight from memory, and its descriptors lead
 * to the bytes of the chosen region. Only for attribute values is the file on disk opened as well,
 * through the HDF4 library, since the index alone does not tell which vdatas hold attributes. The
 * list's order is part of the result: a seed picks targets by their position in it, so adding,
 * dropping or reordering targets changes the copy a seed makes.
 */
#include "tests/sweep/mutation.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "hdf/scoped_id.hpp"
#include "store/index.hpp"

namespace swathnote::testing::sweep {

namespace {

constexpr uint16_t kVdataHeaderTag = 1962;
constexpr uint16_t kVdataTag = 1963;
constexpr uint16_t kVgroupTag = 1965;
// Bytes of an index block before its first descriptor.
constexpr uint64_t kBlockHeader = 6;
constexpr uint64_t kDescriptor = 12;

// Each step shifts in one more byte, so 07 AD gives 7 * 256 + 173 = 1965. Nothing is checked here:
// the caller must know that `width` bytes, at most 4, lie at `at`.
uint32_t bigEndian(const std::string& bytes, uint64_t at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<uint64_t>(i)]);
    return value;
}

// A descriptor of the index, and where it lies.
struct Descriptor {
    // Position of the descriptor itself; `offset` below is that of the object it describes.
    uint64_t at = 0;
    // Counted from 0 across all the blocks, not afresh in each.
    size_t number = 0;
    uint16_t tag = 0;
    uint16_t ref = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    // Whether its object lies within the file.
    bool inside(const std::string& bytes) const { return uint64_t{offset} + length <= bytes.size(); }
};

// The blocks are found through a reader over the bytes in memory, which refuses a read past their
// end. When they cannot be found the result is empty, and so is every region's target list.
std::vector<Descriptor> descriptorsOf(const std::string& bytes) {
    const auto blocks = store::indexBlocks(
        [&bytes](uint64_t offset, void* into, uint32_t length) {
            if (offset + length > bytes.size()) return false;
            std::memcpy(into, bytes.data() + offset, length);
            return true;
        },
        bytes.size());
    std::vector<Descriptor> found;
    if (!blocks) return found;
    for (const store::ByteRange& block : *blocks) {
        // Takes whole descriptors only: a block of 30 bytes at offset 0 gives those at 6 and 18,
        // and stops at 30.
        for (uint64_t at = block.offset + kBlockHeader; at + kDescriptor <= block.offset + block.length;
             at += kDescriptor) {
            found.push_back({at, found.size(), static_cast<uint16_t>(bigEndian(bytes, at, 2)),
                             static_cast<uint16_t>(bigEndian(bytes, at + 2, 2)), bigEndian(bytes, at + 4, 4),
                             bigEndian(bytes, at + 8, 4)});
        }
    }
    return found;
}

std::string objectName(const Descriptor& d) {
    return "tag " + std::to_string(d.tag) + " ref " + std::to_string(d.ref);
}

// One target a byte, numbered only when the field has several: "tag" of length 2 at 100 gives "tag
// byte 0" at 100 and "tag byte 1" at 101. A length of 0 adds none.
void addRange(std::vector<Target>& targets, uint64_t from, uint64_t length, const std::string& field) {
    for (uint64_t i = 0; i < length; ++i) {
        targets.push_back({from + i, length > 1 ? field + " byte " + std::to_string(i) : field});
    }
}

void indexTargets(const std::vector<Descriptor>& descriptors, std::vector<Target>& targets) {
    static const struct {
        uint64_t at;
        uint64_t length;
        const char* name;
    } kFields[] = {{0, 2, "tag"}, {2, 2, "reference"}, {4, 4, "offset"}, {8, 4, "length"}};
    // Descriptors are taken even when their object lies outside the file, as only the descriptor's
    // own 12 bytes are touched.
    for (const Descriptor& d : descriptors) {
        const std::string of = "descriptor " + std::to_string(d.number) + " (" + objectName(d) + ") ";
        for (const auto& field : kFields) addRange(targets, d.at + field.at, field.length, of + field.name);
    }
}

// The fields of each vgroup that tell its members and its layout.
void vgroupTargets(const std::string& bytes, const std::vector<Descriptor>& descriptors,
                   std::vector<Target>& targets) {
    for (const Descriptor& d : descriptors) {
        // Two bytes are the least that let the member count be read.
        if (d.tag != kVgroupTag || !d.inside(bytes) || d.length < 2) continue;
        const uint64_t at = d.offset;
        const uint64_t end = at + d.length;
        const std::string of = "vgroup ref " + std::to_string(d.ref) + " ";
        const uint64_t members = bigEndian(bytes, at, 2);
        addRange(targets, at, 2, of + "member count");
        uint64_t field = at + 2;
        // All the tags come first, then all the references, so `field` runs on from one loop into
        // the next. With 3 members the tags lie at +2, +4 and +6, the references at +8, +10 and
        // +12, and the name length at +14. The test against `end` keeps a count too large for the
        // object from running past it.
        for (uint64_t m = 0; m < members && field + 2 <= end; ++m, field += 2) {
            addRange(targets, field, 2, of + "member " + std::to_string(m) + " tag");
        }
        for (uint64_t m = 0; m < members && field + 2 <= end; ++m, field += 2) {
            addRange(targets, field, 2, of + "member " + std::to_string(m) + " reference");
        }
        if (field + 2 <= end) {
            const uint64_t name = bigEndian(bytes, field, 2);
            addRange(targets, field, 2, of + "name length");
            // Steps over the name, whose characters are not targets. A length reaching past the
            // object leaves no class length to add.
            field += 2 + name;
        }
        if (field + 2 <= end) addRange(targets, field, 2, of + "class length");
        // The version and the "more" field end the object, with the one byte
        // the library writes after them.
        if (d.length >= 5) addRange(targets, end - 5, 2, of + "version");
    }
}

void vdataHeaderTargets(const std::string& bytes, const std::vector<Descriptor>& descriptors,
                        std::vector<Target>& targets) {
    for (const Descriptor& d : descriptors) {
        if (d.tag == kVdataHeaderTag && d.inside(bytes)) {
            addRange(targets, d.offset, d.length, "vdata header ref " + std::to_string(d.ref));
        }
    }
}

// The vdatas that hold attributes, by reference, with their names.
std::map<uint16_t, std::string> attributeVdatas(const std::string& path) {
    std::map<uint16_t, std::string> found;
    hdf::HFile file{Hopen(path.c_str(), DFACC_READ, 0)};
    if (!file.valid() || Vstart(file.id()) == hdf::kFail) return found;
    for (int32 ref = VSgetid(file.id(), -1); ref != hdf::kFail; ref = VSgetid(file.id(), ref)) {
        const int32 vdata = VSattach(file.id(), ref, "r");
        // A vdata that cannot be attached is passed over, and the walk goes on from its reference.
        if (vdata == hdf::kFail) continue;
        char name[VSNAMELENMAX + 1] = {};
        char cls[VSNAMELENMAX + 1] = {};
        if (VSgetname(vdata, name) != hdf::kFail && VSgetclass(vdata, cls) != hdf::kFail &&
            std::strcmp(cls, "Attr0.0") == 0) {
            // Cut to 16 bits to match the references read from the index.
            found[static_cast<uint16_t>(ref)] = name;
        }
        VSdetach(vdata);
    }
    Vend(file.id());
    return found;
}

void attributeTargets(const std::string& bytes, const std::string& path, const std::vector<Descriptor>& descriptors,
                      std::vector<Target>& targets) {
    const auto attributes = attributeVdatas(path);
    // Joins the two views: the library gave the references, the index tells where the bytes lie. A
    // vdata's header has the same reference as its data, hence the test of the tag too.
    for (const Descriptor& d : descriptors) {
        const auto attribute = attributes.find(d.ref);
        if (d.tag != kVdataTag || attribute == attributes.end() || !d.inside(bytes)) continue;
        addRange(targets, d.offset, d.length,
                 "attribute \"" + attribute->second + "\" (vdata ref " + std::to_string(d.ref) + ") value");
    }
}

}  // namespace

// These names become part of test names, directory names and the space-separated figures, so they
// must hold no space or slash.
const char* regionName(Region region) {
    switch (region) {
        case Region::Index:
            return "index";
        case Region::Vgroups:
            return "vgroups";
        case Region::VdataHeaders:
            return "vdata_headers";
        case Region::AttributeValues:
            return "attribute_values";
    }
    return "?";
}

std::vector<Target> targetsOf(Region region, const std::string& bytes, const std::string& path) {
    const std::vector<Descriptor> descriptors = descriptorsOf(bytes);
    std::vector<Target> targets;
    switch (region) {
        case Region::Index:
            indexTargets(descriptors, targets);
            break;
        case Region::Vgroups:
            vgroupTargets(bytes, descriptors, targets);
            break;
        case Region::VdataHeaders:
            vdataHeaderTargets(bytes, descriptors, targets);
            break;
        case Region::AttributeValues:
            attributeTargets(bytes, path, descriptors, targets);
            break;
    }
    return targets;
}

std::vector<Change> mutate(std::string& bytes, const std::vector<Target>& targets, uint32_t seed) {
    // The standard fixes this generator's sequence, and plain remainders keep the draws the same
    // on every library, which its distributions would not. The order of draws matters as well: the
    // count, then the positions, then the values.
    std::mt19937 random(seed);
    // Capped at the number of targets, or the loop below could never gather enough positions.
    const size_t count = std::min<size_t>(1 + random() % 3, targets.size());
    // A position drawn twice counts once and is drawn again. The set is walked in ascending order,
    // so the values are drawn in that order, not in the order of choosing.
    std::set<size_t> chosen;
    while (chosen.size() < count) chosen.insert(random() % targets.size());
    std::vector<Change> changes;
    for (const size_t index : chosen) {
        Change change{targets[index], static_cast<unsigned char>(bytes[targets[index].offset]), 0};
        // The mask is 1 to 255, never 0, so the byte always changes. A draw of 300 gives 300 % 255
        // + 1 = 46 (0x2e), which turns 0x07 into 0x29.
        change.now = static_cast<unsigned char>(change.was ^ (1 + random() % 255));
        bytes[change.target.offset] = static_cast<char>(change.now);
        changes.push_back(change);
    }
    return changes;
}

std::string describe(const std::vector<Change>& changes) {
    std::string text;
    for (const Change& change : changes) {
        char values[32];
        std::snprintf(values, sizeof values, "0x%02x -> 0x%02x", change.was, change.now);
        if (!text.empty()) text += "; ";
        text += "offset " + std::to_string(change.target.offset) + " (" + change.target.field + "): " + values;
    }
    return text;
}

}  // namespace swathnote::testing::sweep
