#pragma once
// What a product's vgroups tell before a store, read from the file as the
// library reads them: whether each names only objects its index has, and
// which vgroups of the library's own model carry attributes of their own.
//
// A vgroup that runs past its own bytes, or names an object the index
// lacks, is damaged in a way the
// library does not survive a store of: when it writes its model again it
// deletes the old vgroups member by member, stops at the one it cannot find,
// and then writes over what it kept, in place. And the library writes the
// vgroups of its model again without their attributes: a store would lose
// them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace swathnote::store {

struct MissingMember {
    std::string vgroup;     // its name
    uint16_t vgroup_ref = 0;
    uint16_t tag = 0;       // the member it names
    uint16_t ref = 0;
};

struct ModelVgroup {
    std::string name;
    std::string cls;
};

// A vgroup whose fields run past its bytes: the library reads on past them,
// into whatever memory follows, and takes that for its name, its class or
// its members.
struct VgroupPastEnd {
    uint16_t ref = 0;
    uint32_t length = 0;
};

struct Screen {
    std::optional<VgroupPastEnd> past_end;     // the first, in the index's order
    std::optional<MissingMember> missing;      // the first, in the index's order
    std::vector<ModelVgroup> with_attributes;  // of classes CDF0.0, Var0.0, Dim0.0, UDim0.0
};

// The screen of the product open as `fd`; nullopt when its index or its
// vgroups cannot be read from the file.
std::optional<Screen> screenObjects(int fd);

}  // namespace swathnote::store
