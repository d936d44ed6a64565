#pragma once

#include <cstdint>
#include <string>

#include "update/manifest.hpp"

namespace swathnote::update {

// Reads the stored product back from the file through a fresh descriptor,
// with no library in between, and checks it against what the run recorded:
// every attribute holds exactly its text, every swath vgroup holds its
// members, and every dataset and global attribute that was there before is
// still there by name, in the one vgroup the library reads a product's
// contents from. And every object the store wrote (from `former_length`, the
// product's length before the store, on) is whole: each vgroup and vdata
// header as this library writes it, each vgroup's members in the index, each
// vdata's values as long as its header says. A library's own read-back in
// this process could be handed the session's file still open, with writes
// still in its buffers; this reads what the file holds.
//
// And whether every object of the index, old and new, lies within the file
// and within the offsets the format addresses (store::kLargestEnd): the
// library does not check that, and a file stored past it no longer opens.
struct StoreCheck {
    bool holds = false;          // what the run recorded, whole, as above
    bool within_file = false;    // every object and index block ends within the file's length
    bool within_format = false;  // and within what HDF4 addresses
    uint64_t end = 0;            // the furthest end of an object or index block
    bool passed() const { return holds && within_file && within_format; }
};
StoreCheck checkStore(const std::string& path, const Manifest& manifest, uint64_t former_length);

// Whether the stored product, opened afresh through the library in a
// session of its own, read-only, holds what the run recorded: every dataset
// it held before with its number type, rank and sizes, every global
// attribute with its type and count, the attributes the run wrote with
// their text, the dimensions it named with their names; and whether that
// session ends. A product the library can
// still read before a store but not after one (a damaged one it stored
// wrongly) fails here.
bool opensAsRecorded(const std::string& path, const Manifest& manifest);

}  // namespace swathnote::update
