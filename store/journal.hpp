#pragma once
// A rollback journal for one product: before the library stores a run's
// changes, the product's length and the bytes of its object index are saved
// beside it and synced. Should the store fail or the process die, writing
// those bytes back and cutting the file to its former length gives the
// product exactly as it was, whatever the library had written by then.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/index.hpp"

namespace swathnote::store {

struct SavedRange {
    ByteRange range;
    std::string bytes;
};

struct Journal {
    uint64_t device = 0;  // which file it belongs to
    uint64_t inode = 0;
    uint64_t length = 0;  // the product's length before the store
    std::vector<SavedRange> saved;
};

// The journal's bytes, and back; decoding refuses anything incomplete or
// altered (a journal whose writing was cut short is never applied).
std::string encodeJournal(const Journal& journal);
std::optional<Journal> decodeJournal(std::string_view bytes);

// Where the journal of a product lives: beside the file itself, by the
// product's real path, so every spelling of the path finds the same journal.
std::optional<std::string> journalPathFor(const std::string& product);

// Saves the open product's length and index blocks into a new journal and
// syncs it and its directory. False, with nothing left behind, when that
// cannot be done.
bool createJournal(const std::string& journal_path, int product_fd);

// Writes the saved bytes back, cuts the product to its former length and
// syncs it. False when any of it fails.
bool applyJournal(const Journal& journal, const std::string& product);

// Removes the journal and syncs its directory.
bool removeJournal(const std::string& journal_path);

enum class Recovery {
    NoJournal,  // nothing to do
    Restored,   // the product was rolled back and the journal removed
    Discarded,  // an incomplete journal, or one of another file, was removed
    Failed,     // the journal could not be applied or removed; it is kept
};

// What a run does first: brings the product back to its state before an
// earlier run that did not complete.
Recovery recover(const std::string& journal_path, const std::string& product);

}  // namespace swathnote::store
