#pragma once
// Damage as a disk or a transfer does it, one member tag of a product's
// vgroup changed: a vgroup that names what the product's index lacks, which
// the library reads but cannot store.

#include <cstdint>
#include <optional>
#include <string>

namespace swathnote::testing {

// Where in `path` the tag of the first member with tag `tag` of a vgroup of
// class `cls` lies, and that vgroup's name and reference.
struct MemberAt {
    uint64_t offset = 0;
    std::string vgroup;
    uint16_t vgroup_ref = 0;
    uint16_t member_ref = 0;
};

std::optional<MemberAt> memberTagOf(const std::string& path, const std::string& cls, uint16_t tag);

// The product with that member's tag replaced by `now`; the member's place.
std::optional<MemberAt> retag(const std::string& path, const std::string& cls, uint16_t tag, uint16_t now);

}  // namespace swathnote::testing
