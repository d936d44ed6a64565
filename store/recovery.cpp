#include "store/recovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/durability.hpp"
#include "store/io.hpp"
#include "store/journal.hpp"

namespace swathnote::store {

namespace {

// Whether the open product holds exactly what the journal would bring back.
bool holdsJournal(int fd, const Journal& journal) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) != journal.length) return false;
    std::vector<SavedRange> ranges = journal.saved;
    ranges.push_back(journal.tail);
    for (const SavedRange& saved : ranges) {
        std::string bytes(saved.bytes.size(), '\0');
        if (pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(saved.range.offset)) !=
                static_cast<ssize_t>(bytes.size()) ||
            bytes != saved.bytes) {
            return false;
        }
    }
    return true;
}

bool applyJournal(int fd, const Journal& journal, Durability durability) {
    std::vector<SavedRange> ranges = journal.saved;
    ranges.push_back(journal.tail);
    for (const SavedRange& saved : ranges) {
        if (pwrite(fd, saved.bytes.data(), saved.bytes.size(), static_cast<off_t>(saved.range.offset)) !=
            static_cast<ssize_t>(saved.bytes.size())) {
            return false;
        }
    }
    if (ftruncate(fd, static_cast<off_t>(journal.length)) != 0) return false;
    return durability == Durability::Cached || fsync(fd) == 0;
}

// The product opened for writing, if it is still the file open as `product_fd`.
int openForWriting(const std::string& product, int product_fd) {
    struct stat product_info {};
    if (fstat(product_fd, &product_info) != 0) return -1;
    const int fd = open(product.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat writable_info {};
    if (fd >= 0 && (fstat(fd, &writable_info) != 0 || writable_info.st_dev != product_info.st_dev ||
                    writable_info.st_ino != product_info.st_ino)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool rollBack(const Journal& journal, int product_fd, const std::string& product, const std::string& journal_path,
              Durability durability) {
    if (!holdsJournal(product_fd, journal)) {
        OwnedFd writable(openForWriting(product, product_fd));
        if (writable.get() < 0 || !applyJournal(writable.get(), journal, durability) || !writable.close_()) {
            return false;
        }
    }
    removeJournal(journal_path, durability);
    return true;
}

Recovery recover(const std::string& journal_path, int product_fd, const std::string& product) {
    using Outcome = Recovery::Outcome;
    const auto refused = [](JournalProblem problem) { return Recovery{Outcome::Refused, problem}; };

    struct stat product_info {};
    if (fstat(product_fd, &product_info) != 0) return {Outcome::Failed};
    const OpenedJournal opened = openTrusted(journal_path, product_info.st_uid);
    if (opened.problem) return refused(*opened.problem);
    if (opened.fd < 0) return {Outcome::NoJournal};
    OwnedFd journal_fd(opened.fd);

    std::string bytes;
    if (!readAll(journal_fd.get(), bytes)) return refused(JournalProblem::Unreadable);
    const auto journal = decodeJournal(bytes);
    const Durability durability = durabilityFor(pendingPages(product_fd));
    if (!journal) {
        // Another version's journal would be lost to it if it were removed.
        // Anything else is a journal whose writing was cut short, by a
        // process that died or by a power loss that kept only some of its
        // pages: the product is not touched before the journal is whole.
        if (isOtherVersion(bytes)) return refused(JournalProblem::OtherVersion);
        return {removeJournal(journal_path, durability) ? Outcome::Discarded : Outcome::Failed};
    }
    if (!savesIndexAndTail(*journal)) return refused(JournalProblem::NotIndex);

    // The very file, in the state the journal was made for: a store only
    // appends and rewrites the index, so everything else below the former
    // length is as it was.
    const auto identity = identityOf(product_fd);
    if (!identity || !sameIdentity(journal->file, *identity)) return refused(JournalProblem::OtherFile);
    const auto fingerprint = fingerprintOf(product_fd, stableRegions(journal->saved, journal->length));
    if (static_cast<uint64_t>(product_info.st_size) < journal->length || !fingerprint ||
        *fingerprint != journal->fingerprint) {
        return refused(JournalProblem::OtherState);
    }

    if (holdsJournal(product_fd, *journal)) {
        return {removeJournal(journal_path, durability) ? Outcome::Unneeded : Outcome::Failed};
    }
    OwnedFd writable(openForWriting(product, product_fd));
    if (writable.get() < 0) return {Outcome::Failed};
    if (!applyJournal(writable.get(), *journal, durability) || !writable.close_()) return {Outcome::Failed};
    return {removeJournal(journal_path, durability) ? Outcome::Restored : Outcome::Failed};
}

}  // namespace swathnote::store
