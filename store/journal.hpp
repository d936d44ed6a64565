#pragma once
// A rollback journal for one product: before the library stores a run's
// changes, the product's length and the bytes of its object index are saved
// beside it. Should the store fail or the process die, writing those bytes
// back and cutting the file to its former length gives the product exactly as
// it was, whatever the library had written by then.
//
// A journal is applied only to the file it was made for, in the state it was
// made for: it records the file's identity (inode, birth time, generation)
// and a fingerprint of the bytes that a store never rewrites, and both are
// checked before anything is written. It is used only when nobody but the
// user running the tool or the product's owner can have written it.
//
// Each idea has its own file: the record and its bytes
// (store/journal_format.hpp), the identity and the fingerprint
// (store/identity.hpp), the trust rules (store/trust.hpp), the recovery at
// the start of a run (store/recovery.hpp); this file makes and removes a
// journal.

#include <optional>
#include <string>

#include "store/durability.hpp"
#include "store/identity.hpp"
#include "store/journal_format.hpp"
#include "store/recovery.hpp"
#include "store/trust.hpp"

namespace swathnote::store {

// What a journal of the open product records now.
std::optional<Journal> snapshotOf(int product_fd);

// Where the journal of a product lives: beside the file itself, by the
// product's real path, so every spelling of the path finds the same journal.
// It is named after the product, PRODUCT.swathnote-journal; where that name
// would be longer than the directory takes (255 bytes mostly), after as
// much of the product's name as leaves room for a hash of the whole name:
// found again from the product's name alone, and one of its own for each
// name. nullopt, with errno set, when the product has no real path, or the
// journal's path would be longer than the system opens (ENAMETOOLONG).
std::optional<std::string> journalPathFor(const std::string& product);

// The journal's name beside a product named `name`, in a directory that
// takes names of up to `longest` bytes.
std::string journalNameFor(const std::string& name, std::size_t longest);

// Saves the open product into a new journal; Synced also syncs it and its
// directory. False, with nothing left behind and errno telling why, when
// that cannot be done.
bool createJournal(const std::string& journal_path, int product_fd, Durability durability);
// The same with the product's snapshot made already.
bool createJournal(const std::string& journal_path, const Journal& journal, Durability durability);

// Removes the journal; Synced also syncs its directory.
bool removeJournal(const std::string& journal_path, Durability durability);

}  // namespace swathnote::store
