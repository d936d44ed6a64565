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

// The bytes of the product that the journal holds, and so the only ones a
// store may write: its index blocks, and everything from its tail on (what
// lies past the former length is cut off by a rollback).
struct Writable {
    std::vector<ByteRange> blocks;  // by offset
    uint64_t from = 0;
    // Whether every byte of [offset, offset + length) is among them.
    bool holds(uint64_t offset, uint64_t length) const;
};
Writable writableOf(const Journal& journal);

// As the tool hands it to the worker, and back; decoding takes the bytes
// from the start of `bytes` and says how many it used.
std::string encodeWritable(const Writable& writable);
std::optional<Writable> decodeWritable(std::string_view bytes, std::size_t& used);

}  // namespace swathnote::store
