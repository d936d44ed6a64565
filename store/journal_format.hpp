#pragma once
// The journal's record: what it saves of a product, and its bytes. A journal
// holds the product's length, the bytes of its object index and of its tail,
// the product's identity and fingerprint (store/identity.hpp), and a
// checksum of all that.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/identity.hpp"
#include "store/index.hpp"

namespace swathnote::store {

struct SavedRange {
    ByteRange range;
    std::string bytes;
};

struct Journal {
    FileIdentity file;
    uint64_t length = 0;       // the product's length before the store
    uint64_t fingerprint = 0;  // of the product's stable regions (below)
    std::vector<SavedRange> saved;  // the object index, block by block in chain order
    // The bytes after the end of the last object up to the former length:
    // the library appends from the end of its objects, so a store rewrites
    // them too (the library leaves one pad byte there).
    SavedRange tail;
};

// The journal's bytes, and back; decoding refuses anything incomplete or
// altered (a journal whose writing was cut short is never applied).
std::string encodeJournal(const Journal& journal);
std::optional<Journal> decodeJournal(std::string_view bytes);

// Whether the bytes begin as another version's journal does.
bool isOtherVersion(std::string_view bytes);

// Where the objects that the index names end, its own blocks included.
uint64_t objectsEnd(const std::vector<SavedRange>& index);

}  // namespace swathnote::store
