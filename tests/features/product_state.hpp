#pragma once
// What a run must leave of a product as it found it, read through the HDF4
// library: every dataset's values, how they are stored, its attributes and
// annotations; the global attributes but the four the run writes; the file's
// annotations; and the vgroups and vdatas of the product's own (not the
// library's file model, not the swath), with their attributes.

#include <hdf.h>

#include <map>
#include <string>
#include <vector>

#include "tests/fixture/features.hpp"

namespace swathnote::testing {

struct ProductState {
    std::map<std::string, std::string> values;                   // dataset: all its values' bytes
    std::map<std::string, std::string> storage;                  // dataset: storageOf()
    std::map<std::string, std::vector<std::string>> attributes;  // dataset: rendered attributes
    std::vector<std::string> globals;                            // rendered, but the four a run writes
    std::vector<std::string> annotations;                        // "file label: TEXT", "DATASET data label: TEXT", ...
    std::map<std::string, std::string> vgroups;                  // "name [class]": renderedVgroup()
    std::map<std::string, std::string> vdatas;                   // "name [class]": renderedVdata()
    bool read = false;                                           // every part was read
};

// The product's state; `external_dir` is where the library looks for the
// files that external datasets name (none when empty).
ProductState stateOf(const std::string& path, const std::string& external_dir = "");

// "name: type T, N values: hex bytes".
std::string rendered(const fixture::Attribute& attribute);
std::vector<std::string> rendered(const std::vector<fixture::Attribute>& attributes);

// How a dataset's values are stored, as the library describes it:
// "contiguous", or the parts that apply joined with ", ": "chunks AxBxC",
// "deflate level N" (or "compressed by coder N"), "external NAME from
// OFFSET, LENGTH bytes", "linked blocks".
std::string deflated(int32 level);
std::string chunked(const std::vector<int32>& lengths);
std::string external(const std::string& name, int32 offset, int32 length);
inline constexpr char kLinkedBlocks[] = "linked blocks";
inline constexpr char kContiguous[] = "contiguous";

// A vgroup as stateOf() renders it: its members (a vdata or vgroup by
// "vdata NAME" / "vgroup NAME", anything else by "tag T ref R"), then its
// attributes.
std::string renderedVgroup(const std::vector<std::string>& members, const std::vector<fixture::Attribute>& attributes);

// A vdata as stateOf() renders it: its fields ("NAME:TYPE:ORDER" joined by
// ","), its records as hex bytes, its own attributes, then each field's.
std::string renderedVdata(const std::string& fields, int32 records, const std::string& bytes,
                          const std::vector<fixture::Attribute>& attributes,
                          const std::vector<std::vector<fixture::Attribute>>& field_attributes);

std::string hex(const std::string& bytes);

}  // namespace swathnote::testing
