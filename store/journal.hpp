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

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/durability.hpp"
#include "store/index.hpp"

namespace swathnote::store {

struct SavedRange {
    ByteRange range;
    std::string bytes;
};

inline constexpr uint64_t kUnknownGeneration = UINT64_MAX;

// What the file system tells of a file that stays the same while the file
// lives: a file replaced by another one at the same path, even one that got
// the same inode number, differs in its birth time or generation.
struct FileIdentity {
    uint64_t inode = 0;
    uint64_t birth_ns = 0;                     // 0 where the file system keeps none
    uint64_t generation = kUnknownGeneration;  // FS_IOC_GETVERSION, where there is one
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

// The regions of a product of `length` bytes with this object index that a
// store never rewrites: the file's magic, the count of every index block and
// the link of every block but the last, and the small objects that the index
// names below `length` (at most kSmallObject bytes each, kStableLimit in all,
// in file order). Dataset data is never among them.
inline constexpr uint32_t kSmallObject = 65536;
inline constexpr uint64_t kStableLimit = 1u << 20;
std::vector<ByteRange> stableRegions(const std::vector<SavedRange>& index, uint64_t length);

// Whether the saved ranges are an object index: the chain of blocks from the
// first, each range exactly its block, linked in order, all below `length`.
bool isIndexChain(const std::vector<SavedRange>& saved, uint64_t length);

// Where the objects that the index names end, its own blocks included.
uint64_t objectsEnd(const std::vector<SavedRange>& index);

// Whether the journal's ranges are what a journal saves: the index chain,
// and the tail from the end of the objects (or the length, if that is less)
// to the length.
bool savesIndexAndTail(const Journal& journal);

// The identity of an open file.
std::optional<FileIdentity> identityOf(int fd);

// The fingerprint of the open file's bytes in those regions; nullopt when
// they cannot all be read.
std::optional<uint64_t> fingerprintOf(int fd, const std::vector<ByteRange>& regions);

// What a journal of the open product records now.
std::optional<Journal> snapshotOf(int product_fd);

// Where the journal of a product lives: beside the file itself, by the
// product's real path, so every spelling of the path finds the same journal.
std::optional<std::string> journalPathFor(const std::string& product);

// Saves the open product into a new journal; Synced also syncs it and its
// directory. False, with nothing left behind, when that cannot be done.
bool createJournal(const std::string& journal_path, int product_fd, Durability durability);

// Removes the journal; Synced also syncs its directory.
bool removeJournal(const std::string& journal_path, Durability durability);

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

struct Recovery {
    enum class Outcome {
        NoJournal,  // nothing to do
        Restored,   // the product was rolled back and the journal removed
        Unneeded,   // the product was as the journal holds it; the journal was removed
        Discarded,  // a journal whose writing was cut short (not whole, not decodable) was removed
        Refused,    // the journal is not used (see problem); it and the product are untouched
        Failed,     // the journal could not be applied or removed; it is kept
    };
    Outcome outcome = Outcome::NoJournal;
    JournalProblem problem = JournalProblem::Unreadable;  // when Refused
};

// What a run does first: brings the product back to its state before an
// earlier run that did not complete. `product_fd` is the product open for
// reading (the lock's descriptor); the journal is trusted, matched against
// it and applied through a new descriptor of the same file, synced as
// durabilityFor tells for the product.
Recovery recover(const std::string& journal_path, int product_fd, const std::string& product);

}  // namespace swathnote::store
