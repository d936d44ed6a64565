#pragma once
// Damaged copies of a product: a few bytes changed inside one region of its
// HDF4 structure, drawn from a seed so that a seed always makes the same copy.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace swathnote::testing::sweep {

enum class Region {
    Index,            // the descriptors of the object index: tag, reference, offset, length
    Vgroups,          // tag 1965: the member count, member tags and references, name and class lengths, version
    VdataHeaders,     // tag 1962, every byte
    AttributeValues,  // tag 1963 of the vdatas of class "Attr0.0": the attributes' values
};

const char* regionName(Region region);

// A byte that may be changed, and what it is part of.
struct Target {
    uint64_t offset = 0;
    std::string field;
};

// The bytes of `region` in `bytes`, a clean product that is also written at
// `path` (where the library tells which vdatas hold attributes). Empty when
// the product's index cannot be read.
std::vector<Target> targetsOf(Region region, const std::string& bytes, const std::string& path);

struct Change {
    Target target;
    unsigned char was = 0;
    unsigned char now = 0;
};

// Changes 1 to 3 distinct bytes among `targets` (not empty), each to another
// value, as `seed` draws them; what it changed.
std::vector<Change> mutate(std::string& bytes, const std::vector<Target>& targets, uint32_t seed);

// "offset 1234 (field): 0x01 -> 0x80; ..."
std::string describe(const std::vector<Change>& changes);

}  // namespace swathnote::testing::sweep
