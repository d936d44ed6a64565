#include "store/trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "store/index_layout.hpp"

namespace swathnote::store {

using namespace layout;

namespace {

// Why the journal's file may not be trusted, from its status; nullopt when
// it may.
std::optional<JournalProblem> untrusted(const struct stat& journal, uid_t product_owner) {
    if (S_ISLNK(journal.st_mode)) return JournalProblem::SymbolicLink;
    if (!S_ISREG(journal.st_mode)) return JournalProblem::NotRegular;
    if (journal.st_nlink != 1) return JournalProblem::Links;
    if (journal.st_uid != geteuid() && journal.st_uid != product_owner) return JournalProblem::Owner;
    if ((journal.st_mode & (S_IWGRP | S_IWOTH)) != 0) return JournalProblem::Writable;
    return std::nullopt;
}

}  // namespace

OpenedJournal openTrusted(const std::string& path, uid_t product_owner) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        if (errno == ELOOP) return {-1, JournalProblem::SymbolicLink};
        // Say what is wrong where the status tells it; it is refused anyway.
        struct stat info {};
        const auto problem = lstat(path.c_str(), &info) == 0 ? untrusted(info, product_owner) : std::nullopt;
        return {-1, problem.value_or(JournalProblem::Unreadable)};
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        close(fd);
        return {-1, JournalProblem::Unreadable};
    }
    if (const auto problem = untrusted(info, product_owner)) {
        close(fd);
        return {-1, problem};
    }
    return {fd, std::nullopt};
}

bool isIndexChain(const std::vector<SavedRange>& saved, uint64_t length) {
    if (saved.empty()) return false;
    uint64_t expected = kFirstBlock;
    for (size_t b = 0; b < saved.size(); ++b) {
        const SavedRange& block = saved[b];
        if (block.range.offset != expected || block.range.length != block.bytes.size() ||
            block.bytes.size() < kBlockHeader || block.range.offset + block.range.length > length) {
            return false;
        }
        const auto count = static_cast<int16_t>(static_cast<uint16_t>(bigEndian(block.bytes, 0, 2)));
        if (count < 0 || block.bytes.size() != kBlockHeader + kDescriptor * static_cast<uint32_t>(count)) return false;
        expected = bigEndian(block.bytes, 2, 4);
        if ((expected == 0) != (b + 1 == saved.size())) return false;
    }
    // No two blocks share a byte.
    std::vector<ByteRange> ranges;
    for (const SavedRange& block : saved) ranges.push_back(block.range);
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i - 1].offset + ranges[i - 1].length > ranges[i].offset) return false;
    }
    return true;
}

bool savesIndexAndTail(const Journal& journal) {
    const SavedRange& tail = journal.tail;
    return isIndexChain(journal.saved, journal.length) && tail.bytes.size() == tail.range.length &&
           tail.range.offset == std::min(objectsEnd(journal.saved), journal.length) &&
           tail.range.offset + tail.range.length == journal.length;
}

const char* describe(JournalProblem problem) {
    switch (problem) {
        case JournalProblem::SymbolicLink:
            return "it is a symbolic link";
        case JournalProblem::NotRegular:
            return "it is not a regular file";
        case JournalProblem::Links:
            return "it has more than one link";
        case JournalProblem::Owner:
            return "it belongs to another user";
        case JournalProblem::Writable:
            return "others may write to it";
        case JournalProblem::Unreadable:
            return "it cannot be read";
        case JournalProblem::OtherVersion:
            return "it was written by another version of swathnote";
        case JournalProblem::NotIndex:
            return "its saved ranges are not the product's object index";
        case JournalProblem::OtherFile:
            return "it was made for another file";
        case JournalProblem::OtherState:
            return "the product has changed since it was made";
    }
    return "it cannot be used";
}

}  // namespace swathnote::store
