#pragma once
// How far a store may take a product before it crosses a limit of the HDF4
// format, as the product's object index tells before the store. HDF4 keeps
// an object's offset and length as signed 32-bit numbers: no object may end
// past byte 2^31 - 1, and the library does not check (a file stored past it
// no longer opens). It numbers the objects of a file with 16-bit references,
// one pool for vgroups, vdatas and number types alike. And a vgroup counts
// its members in 16 bits (the library does not check that either: more are
// written as a count that wrapped).
//
// What a store writes, all of it appended at the end of the objects (the old
// copies of what it writes again stay behind as dead space):
// - each vgroup created or changed, whole;
// - once any attribute was set or any dimension named, the library's whole
//   file model again: its CDF vgroup (named by the path the file was opened
//   by, one member for each dimension, variable and global attribute), the
//   vgroups of its variables and dimensions, their attribute vdatas,
//   dimension vdatas, number types, dimension records and data groups;
// - a new index block, of as many descriptors as the first block, each time
//   a new object finds no free descriptor;
// - the library's version object, where the file holds none.
// A new vgroup or attribute takes one descriptor (an attribute two: its
// header and its values) and one reference number; what is written again
// takes the place of what it replaces.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/journal_format.hpp"

namespace swathnote::store {

// The furthest an object may end: offset + length within a signed 32-bit number.
inline constexpr uint64_t kLargestEnd = 0x7FFFFFFF;
// Reference numbers 1 to 65535; 0 names nothing.
inline constexpr uint32_t kReferences = 65535;
inline constexpr uint32_t kMostMembers = 65535;

// A vgroup as this library writes it: count, tags and references of its
// members, name and class each with a 2-byte length, extension tag and
// reference, version, "more" and one pad byte.
inline constexpr uint64_t vgroupBytes(std::size_t name, std::size_t cls, std::size_t members) {
    return 15 + 4 * uint64_t{members} + name + cls;
}
// The header of an attribute's vdata: one field "VALUES" of class "Attr0.0",
// named as the attribute, cut to the 64 bytes a vdata's name may have. Its
// values are an object of their own.
inline constexpr std::size_t kVdataNameMax = 64;
inline constexpr uint64_t attributeHeaderBytes(std::size_t name) {
    return 50 + uint64_t{name < kVdataNameMax ? name : kVdataNameMax};
}
// What one more member adds to a vgroup.
inline constexpr uint64_t kMemberBytes = 4;

// A dimension of the library's model, as the file's dimensions are numbered
// in a session: its name, its size (0 for an unlimited one), and whether it
// keeps its values as HDF4 before 4.0 kept them too.
struct ModelDimension {
    std::string_view name;  // a view of the caller's
    uint32_t size = 0;
    bool compatible = false;
};
// What the library writes for the dimensions of its model: each name and
// size once, in their order, as a vgroup of class "Dim0.0" ("UDim0.0" when
// unlimited) and a member of the CDF vgroup. The vgroup is named as the
// dimension, or a default name ("fakeDim...") by its place among those
// written; it holds a vdata of class "DimVal0.1" named as the dimension
// (cut to 64 bytes), with one field "Values" of one value, and for a
// compatible one a second of class "DimVal0.0" with a value a step.
uint64_t dimensionModelBytes(const std::vector<ModelDimension>& dimensions);

struct Room {
    uint64_t end = 0;             // where the library appends: the furthest end of an object or block
    uint32_t free_slots = 0;      // descriptors free for new objects
    uint32_t block_slots = 0;     // descriptors of a block the library adds (the first block's)
    uint32_t references = 0;      // reference numbers in use (or a bound, where far from the last)
    // The file model as it stands, which a store that set an attribute
    // writes again; without `model_exact` a bound: every vgroup, vdata,
    // number type, dimension record and data group of the file.
    uint64_t model_bytes = 0;
    uint32_t model_name = 0;      // the length of its CDF vgroup's name, when exact
    bool model_exact = false;
    // Whether the file holds the library's version object; the library
    // appends one to a file without, as it closes it after any store.
    bool has_version = true;
};

// The library's version object (DFTAG_VERSION): major, minor and release
// numbers and an 80-byte text.
inline constexpr uint16_t kVersionTag = 30;
inline constexpr uint64_t kVersionBytes = 92;

// Where a file holds fewer objects than the numbers left by this many, the
// numbers in use are not counted: the objects bound them.
inline constexpr uint32_t kReferencesCounted = 1024;

// The reference numbers the objects of the index use.
uint32_t referencesInUse(const std::vector<SavedRange>& index);

// The room of the index whose blocks `index` holds (as a journal saves
// them); nullopt when a block is not whole.
std::optional<Room> roomOf(const std::vector<SavedRange>& index);

// What a run can add to the model besides itself at most: its attributes,
// each up to 65535 bytes, their headers and the CDF vgroup's members and a
// name as long as a path; the four vgroups of a swath, one of them with as
// many members as a vgroup holds; and the blocks of the index they need.
uint64_t largestRunGrowth(const Room& room);

// Replaces the bound of the model by its exact size, reading the CDF vgroup
// and what it holds from the open file. Worth it only where the bound could
// take a store past kLargestEnd (see needsExactModel). False when the file
// holds no model this library wrote, or it cannot be read.
bool measureModel(int fd, Room& room);
bool needsExactModel(const Room& room);

// The index blocks `new_objects` new objects need beyond the free
// descriptors, in bytes.
uint64_t blockBytesFor(const Room& room, uint64_t new_objects);

// What a run has the store write, as the worker adds it up before anything
// is written.
struct RunWrites {
    bool model_changed = false;  // an attribute was set or a dimension named: the model is written again
    // What the model gains: new attributes, their headers and CDF members,
    // longer values, the dimensions named (less where they are shared).
    int64_t model_change = 0;
    uint32_t new_attributes = 0;
    uint64_t vgroup_bytes = 0;   // the vgroups created or changed, whole
    uint32_t new_vgroups = 0;
    std::size_t path = 0;        // the path the file is open by, the CDF vgroup's name once written again
    uint64_t most_members = 0;   // of the vgroup with the most, after the run
    std::string most_members_vgroup;
    uint64_t structure_text = 0;  // the length of StructMetadata.0 after the run
};

// What setting an attribute named by `name` bytes to a text of `text` bytes
// adds to the file model the store writes: a new one (no `former` values)
// its header, its values and a member of the CDF vgroup; a changed one the
// difference of its values.
void countAttribute(RunWrites& writes, std::optional<uint64_t> former, std::size_t name, std::size_t text);

// What detaching a vgroup writes: one made or changed (`added` members to
// the `members` it held), whole, with `attributes` of its own; and its
// count of members, where it is the largest.
void countVgroup(RunWrites& writes, bool made, uint64_t members, uint64_t added, const std::string& name,
                 std::size_t cls, uint64_t attributes);

// How much the store appends, its new index blocks included.
uint64_t growthOf(const Room& room, const RunWrites& writes);

// HDF-EOS2 readers read StructMetadata.0 into 32000 bytes and take it to end
// at its first zero byte: a longer text overruns their buffer.
inline constexpr uint64_t kLongestStructure = 31999;

// Which limit of the format a store would cross, if any, and by how much.
enum class Limit { None, Offsets, References, Members, Structure };
struct LimitCheck {
    Limit limit = Limit::None;
    uint64_t needed = 0;   // the end the objects would reach, the references, members or bytes needed
    uint64_t allowed = 0;  // the largest end, the references left, the most members or bytes
    std::string vgroup;    // for Members
};
LimitCheck checkLimits(const Room& room, const RunWrites& writes);

// The room as the tool hands it to the worker, and back.
std::string encodeRoom(const Room& room);
std::optional<Room> decodeRoom(std::string_view bytes);
inline constexpr std::size_t kEncodedRoom = 8 + 4 + 4 + 4 + 8 + 4 + 1 + 1;

}  // namespace swathnote::store
