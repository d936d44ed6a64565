/*
 * Works out whether what a run is about to write still fits an HDF4 file's limits on structure
 * text, members, references and offsets. roomOf reduces the index blocks to a Room whose model
 * size is a rough sum by tag; needsExactModel tells when that sum comes too near the offset limit,
 * and measureModel then replaces it by a walk over the vgroups. countAttribute and countVgroup add
 * a run's changes up in RunWrites, which checkLimits sets against the Room by way of growthOf.
 * encodeRoom and decodeRoom carry a Room as bytes.
 */
#include "store/room.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "store/bytes.hpp"
#include "store/index_layout.hpp"
#include "store/objects.hpp"

namespace swathnote::store {

using namespace layout;

namespace {

// The tags of the objects the file model is made of: vdata headers and
// values, vgroups, number types, dimension records and data groups.
constexpr uint16_t kModelTags[] = {kVdataHeaderTag, kVdataTag, kVgroupTag, 106, 701, 720};
constexpr std::string_view kFileClass = "CDF0.0";

// Compares the tag as it stands, so one with the special bit set does not match; dataTag compares
// the base tag instead.
bool modelTag(uint16_t tag) { return std::find(std::begin(kModelTags), std::end(kModelTags), tag) != std::end(kModelTags); }

bool dataTag(uint16_t tag) {
    const uint16_t base = baseTag(tag);
    return std::find(std::begin(kDataTags), std::end(kDataTags), base) != std::end(kDataTags);
}

}  // namespace

// Two dimensions are one when both name and size match, and the second adds nothing; the same name
// with another size is counted again.
uint64_t dimensionModelBytes(const std::vector<ModelDimension>& dimensions) {
    constexpr std::string_view kDefault = "fakeDim";
    // The header of a dimension's vdata: the field "Values", a class of 9
    // bytes ("DimVal0.1", "DimVal0.0") and its name.
    const auto vdataBytes = [](std::size_t name) { return 52 + uint64_t{std::min(name, kVdataNameMax)}; };
    // A few dozen dimensions: looked through, not sorted.
    std::vector<const ModelDimension*> written;
    written.reserve(dimensions.size());
    uint64_t bytes = 0;
    for (const ModelDimension& dimension : dimensions) {
        const bool again = std::any_of(written.begin(), written.end(), [&](const ModelDimension* other) {
            return other->size == dimension.size && other->name == dimension.name;
        });
        if (again) continue;
        // The digits of this dimension's place among the distinct ones, counted from 0: place 9
        // takes one, place 10 two. A name that starts with "fakeDim" is counted as that prefix and
        // these digits, whatever follows it: "fakeDim3" at place 12 counts as 9 bytes.
        std::size_t digits = 1;
        for (std::size_t place = written.size(); place >= 10; place /= 10) ++digits;
        written.push_back(&dimension);
        const std::size_t name =
            dimension.name.substr(0, kDefault.size()) == kDefault ? kDefault.size() + digits : dimension.name.size();
        const std::size_t cls = dimension.size == 0 ? 7 : 6;
        // The 52 in vdataBytes is a header without its name: 10 bytes up to the field count, 8 for
        // one field, 8 for "Values" and its length, 2 for the name's length, 11 for the class, 4
        // for the extension, 4 for version and "more", 5 for the end. A compatible dimension "x"
        // of size 5 thus has two headers of 53 bytes, with 4 and 20 bytes of values.
        bytes += vgroupBytes(name, cls, dimension.compatible ? 2 : 1) + vdataBytes(dimension.name.size()) + 4 +
                 kMemberBytes;
        if (dimension.compatible) bytes += vdataBytes(dimension.name.size()) + 4 * uint64_t{std::max<uint32_t>(dimension.size, 1)};
    }
    return bytes;
}

uint64_t blockBytesFor(const Room& room, uint64_t new_objects) {
    // The slots of a block are the divisor below, so 0 must return here.
    if (new_objects <= room.free_slots || room.block_slots == 0) return 0;
    const uint64_t slots = room.block_slots;
    // Rounds up to whole blocks: with 3 slots free and 16 a block, 20 new objects leave 17 to
    // place and take two blocks, each counted with all its descriptors.
    return (new_objects - room.free_slots + slots - 1) / slots * (kBlockHeader + kDescriptor * slots);
}

// A replaced value changes the model by the difference alone, which may be negative: 40 bytes over
// 100 give -60. A new attribute counts once here, but growthOf takes two descriptors for it and
// checkLimits one reference, as a vdata's header and values share theirs.
void countAttribute(RunWrites& writes, std::optional<uint64_t> former, std::size_t name, std::size_t text) {
    writes.model_changed = true;
    if (former) {
        writes.model_change += static_cast<int64_t>(text) - static_cast<int64_t>(*former);
        return;
    }
    ++writes.new_attributes;
    writes.model_change += static_cast<int64_t>(attributeHeaderBytes(name) + text + kMemberBytes);
}

void countVgroup(RunWrites& writes, bool made, uint64_t members, uint64_t added, const std::string& name,
                 std::size_t cls, uint64_t attributes) {
    members += added;
    // Stands before the early return, so that a vgroup the run leaves as it is still counts
    // towards the member limit.
    if (members > writes.most_members) {
        writes.most_members = members;
        writes.most_members_vgroup = name;
    }
    if (!made && added == 0) return;
    if (made) ++writes.new_vgroups;
    // A vgroup that gains members is counted at its whole new size, not by the difference.
    // Attributes add 4 bytes of flags, 4 of count and 4 for each tag and reference: three add 20.
    writes.vgroup_bytes += vgroupBytes(name.size(), cls, members) + (attributes > 0 ? 8 + 4 * attributes : 0);
}

uint64_t growthOf(const Room& room, const RunWrites& writes) {
    uint64_t model = 0;
    if (writes.model_changed) {
        // With an exact model of 10000 bytes, a name of 20, a path of 30 and a change of 100, the
        // total is 10110: the path replaces the name. Without the exact figure the name's length
        // is not known, and the path is added whole.
        const int64_t name = static_cast<int64_t>(writes.path) - (room.model_exact ? int64_t{room.model_name} : 0);
        const int64_t total = static_cast<int64_t>(room.model_bytes) + writes.model_change + name;
        model = total > 0 ? static_cast<uint64_t>(total) : 0;
    }
    const uint64_t version = room.has_version ? 0 : 1;
    return model + writes.vgroup_bytes + version * kVersionBytes +
           blockBytesFor(room, uint64_t{writes.new_vgroups} + 2 * uint64_t{writes.new_attributes} + version);
}

// The limits are tried in a fixed order and the first one passed is returned, so a later one may
// be passed as well.
LimitCheck checkLimits(const Room& room, const RunWrites& writes) {
    LimitCheck check;
    if (writes.structure_text > kLongestStructure) {
        return {Limit::Structure, writes.structure_text, kLongestStructure, {}};
    }
    if (writes.most_members > kMostMembers) {
        return {Limit::Members, writes.most_members, kMostMembers, writes.most_members_vgroup};
    }
    const uint64_t references = uint64_t{writes.new_vgroups} + writes.new_attributes;
    if (room.references + references > kReferences) {
        // Gives the references wanted against those left, not the total in use; the min keeps the
        // subtraction from wrapping.
        return {Limit::References, references, kReferences - std::min<uint64_t>(room.references, kReferences), {}};
    }
    const uint64_t end = room.end + growthOf(room, writes);
    if (end > kLargestEnd) return {Limit::Offsets, end, kLargestEnd, {}};
    return check;
}

uint32_t referencesInUse(const std::vector<SavedRange>& index) {
    std::vector<bool> used(kReferences + 1, false);
    uint32_t references = 0;
    for (const SavedRange& block : index) {
        for (size_t at = kBlockHeader; at + kDescriptor <= block.bytes.size(); at += kDescriptor) {
            const auto ref = static_cast<uint16_t>(bigEndian(block.bytes, at + 2, 2));
            if (bigEndian(block.bytes, at, 2) == kNullTag || used[ref]) continue;
            used[ref] = true;
            ++references;
        }
    }
    return references;
}

std::optional<Room> roomOf(const std::vector<SavedRange>& index) {
    if (index.empty()) return std::nullopt;
    Room room;
    room.has_version = false;
    uint32_t objects = 0;
    for (size_t b = 0; b < index.size(); ++b) {
        const SavedRange& block = index[b];
        if (block.bytes.size() < kBlockHeader || block.bytes.size() != block.range.length) return std::nullopt;
        room.end = std::max(room.end, block.range.offset + block.range.length);
        // The first block's slot count serves blockBytesFor as the size of a new block. The size
        // check above keeps this subtraction from wrapping.
        if (b == 0) room.block_slots = (block.bytes.size() - kBlockHeader) / kDescriptor;
        for (size_t at = kBlockHeader; at + kDescriptor <= block.bytes.size(); at += kDescriptor) {
            const auto tag = static_cast<uint16_t>(bigEndian(block.bytes, at, 2));
            if (tag == kNullTag) {
                ++room.free_slots;
                continue;
            }
            ++objects;
            if (tag == kVersionTag) room.has_version = true;
            const uint32_t offset = bigEndian(block.bytes, at + 4, 4);
            const uint32_t length = bigEndian(block.bytes, at + 8, 4);
            // An object defined without storage has neither offset nor length.
            if (offset == kNoStorage || length == kNoStorage) continue;
            // Added in 64 bits, since a 32-bit offset and length can together pass 32 bits.
            room.end = std::max(room.end, uint64_t{offset} + length);
            if (modelTag(tag)) room.model_bytes += length;
        }
    }
    // No two objects of a file share a tag and a reference, and objects of
    // different tags may share one: the count of objects bounds the numbers
    // in use, and is the count where numbers are far from running out.
    // Near it, they are counted.
    room.references = std::min(objects, kReferences);
    if (uint64_t{objects} + kReferencesCounted > kReferences) room.references = referencesInUse(index);
    return room;
}

uint64_t largestRunGrowth(const Room& room) {
    constexpr uint64_t kAttributes = 4;
    constexpr uint64_t kPath = 4096;
    constexpr uint64_t kLongestName = 255;
    const uint64_t attributes =
        kAttributes * (attributeHeaderBytes(kLongestName) + 65535 + kMemberBytes) + kPath;
    // Four vgroups at the longest name, class and member list; with a header and a values object
    // for each of the four attributes, they make the 12 descriptors asked for below.
    const uint64_t vgroups = 4 * vgroupBytes(kLongestName, kLongestName, kMostMembers);
    return attributes + vgroups + blockBytesFor(room, 4 + 2 * kAttributes);
}

bool needsExactModel(const Room& room) {
    return room.end + room.model_bytes + largestRunGrowth(room) > kLargestEnd;
}

// Changes the room only at the end, so it is left as it was when this returns false.
bool measureModel(int fd, Room& room) {
    auto file = ObjectFile::open(fd);
    if (!file) return false;
    std::vector<Descriptor> vgroups;
    for (const Descriptor& d : file->descriptors()) {
        if (d.tag == kVgroupTag) vgroups.push_back(d);
    }
    if (!file->load(vgroups)) return false;

    const auto vgroupOf = [&](uint16_t ref) -> std::optional<Vgroup> {
        const auto bytes = file->bytes(kVgroupTag, ref);
        return bytes ? parseVgroup(*bytes) : std::nullopt;
    };
    std::optional<std::pair<uint16_t, Vgroup>> root;
    for (const Descriptor& d : vgroups) {
        auto vgroup = vgroupOf(d.ref);
        if (!vgroup || vgroup->cls != kFileClass) continue;
        if (root) return false;  // the library writes one
        root.emplace(d.ref, std::move(*vgroup));
    }
    if (!root) return false;

    // Everything the model's vgroups hold but dataset data, each object once.
    uint64_t bytes = 0;
    std::set<std::pair<uint16_t, uint16_t>> seen;
    const auto count = [&](uint16_t tag, uint16_t ref) {
        // An object met before returns false and is neither added nor followed again, which also
        // ends the walk where vgroups name each other in a circle.
        if (!seen.emplace(tag, ref).second) return false;
        if (const Descriptor* d = file->find(tag, ref)) bytes += d->length;
        return true;
    };
    std::vector<uint16_t> pending{root->first};
    count(kVgroupTag, root->first);
    while (!pending.empty()) {
        const uint16_t ref = pending.back();
        pending.pop_back();
        const auto vgroup = ref == root->first ? std::optional<Vgroup>(root->second) : vgroupOf(ref);
        if (!vgroup) return false;
        for (const auto& [tag, member] : vgroup->members) {
            // Data is passed over before it is counted, in its special form too.
            if (dataTag(tag) || !count(tag, member)) continue;
            if (tag == kVgroupTag) pending.push_back(member);
            // A vgroup lists a vdata by its header; the values lie under their own tag with the
            // same reference and must be added here.
            if (tag == kVdataHeaderTag) count(kVdataTag, member);
        }
    }
    room.model_bytes = bytes;
    room.model_name = static_cast<uint32_t>(root->second.name.size());
    room.model_exact = true;
    return true;
}

// The order and widths, 34 bytes in all, must match what decodeRoom reads.
std::string encodeRoom(const Room& room) {
    std::string out;
    putUint(out, room.end, 8);
    putUint(out, room.free_slots, 4);
    putUint(out, room.block_slots, 4);
    putUint(out, room.references, 4);
    putUint(out, room.model_bytes, 8);
    putUint(out, room.model_name, 4);
    putUint(out, room.model_exact ? 1 : 0, 1);
    putUint(out, room.has_version ? 1 : 0, 1);
    return out;
}

// Refuses bytes that are too short or too long, a flag other than 0 or 1, and more references than
// a file can have.
std::optional<Room> decodeRoom(std::string_view bytes) {
    ByteReader in(bytes);
    Room room;
    uint64_t exact = 0;
    uint64_t version = 0;
    if (!in.uint(room.end, 8) || !in.uint32(room.free_slots) || !in.uint32(room.block_slots) ||
        !in.uint32(room.references) || !in.uint(room.model_bytes, 8) || !in.uint32(room.model_name) ||
        !in.uint(exact, 1) || !in.uint(version, 1) || !in.done() || exact > 1 || version > 1 ||
        room.references > kReferences) {
        return std::nullopt;
    }
    room.model_exact = exact == 1;
    room.has_version = version == 1;
    return room;
}

}  // namespace swathnote::store
