#pragma once
// When a journal may be used: its file is one nobody else can have written,
// and what it saves is what a journal saves, the product's index chain and
// tail. (Whether it is the product's own, and of its state, is told by its
// identity and fingerprint: store/identity.hpp.)

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/journal_format.hpp"

namespace swathnote::store {

// Why a journal is not used.
enum class JournalProblem {
    SymbolicLink,
    NotRegular,
    Links,
    Owner,
    Writable,
    Unreadable,
    OtherVersion,
    NotIndex,
    OtherFile,
    OtherState,
};

// The problem in a few words, as the tool's error line gives it.
const char* describe(JournalProblem problem);

// The journal at `path` opened for reading, only if it may be trusted: a
// regular file (opened without following a symbolic link, checked on the
// descriptor), with one link, of the user running the tool or of the
// product's owner, and writable by no one else. fd -1 with no problem: there
// is no journal.
struct OpenedJournal {
    int fd = -1;
    std::optional<JournalProblem> problem;
};
OpenedJournal openTrusted(const std::string& path, uid_t product_owner);

// Whether the saved ranges are an object index: the chain of blocks from the
// first, each range exactly its block, linked in order, all below `length`.
bool isIndexChain(const std::vector<SavedRange>& saved, uint64_t length);

// Whether the journal's ranges are what a journal saves: the index chain,
// and the tail from the end of the objects (or the length, if that is less)
// to the length.
bool savesIndexAndTail(const Journal& journal);

}  // namespace swathnote::store
