#include "store/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "store/io.hpp"

namespace swathnote::store {

namespace {

constexpr std::string_view kSuffix = ".swathnote-journal";

bool readSaved(int fd, std::vector<SavedRange>& saved, const std::vector<ByteRange>& blocks) {
    for (const ByteRange& block : blocks) {
        std::string bytes(block.length, '\0');
        if (pread(fd, bytes.data(), block.length, static_cast<off_t>(block.offset)) !=
            static_cast<ssize_t>(block.length)) {
            return false;
        }
        saved.push_back({block, std::move(bytes)});
    }
    return true;
}

}  // namespace

std::optional<Journal> snapshotOf(int product_fd) {
    struct stat info {};
    if (fstat(product_fd, &info) != 0) return std::nullopt;
    const auto identity = identityOf(product_fd);
    const auto blocks = indexBlocks(product_fd);
    if (!identity || !blocks) return std::nullopt;

    Journal journal;
    journal.file = *identity;
    journal.length = static_cast<uint64_t>(info.st_size);
    if (!readSaved(product_fd, journal.saved, *blocks)) return std::nullopt;
    const uint64_t end = std::min(objectsEnd(journal.saved), journal.length);
    std::vector<SavedRange> tail;
    const uint64_t tail_length = journal.length - end;
    if (tail_length > UINT32_MAX || !readSaved(product_fd, tail, {{end, static_cast<uint32_t>(tail_length)}})) {
        return std::nullopt;
    }
    journal.tail = std::move(tail.front());
    const auto fingerprint = fingerprintOf(product_fd, stableRegions(journal.saved, journal.length));
    if (!fingerprint) return std::nullopt;
    journal.fingerprint = *fingerprint;
    return journal;
}

std::optional<std::string> journalPathFor(const std::string& product) {
    char* real = realpath(product.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string path = std::string(real) + std::string(kSuffix);
    std::free(real);
    return path;
}

bool createJournal(const std::string& journal_path, int product_fd, Durability durability) {
    const auto journal = snapshotOf(product_fd);
    return journal && createJournal(journal_path, *journal, durability);
}

bool createJournal(const std::string& journal_path, const Journal& journal, Durability durability) {
    OwnedFd fd(open(journal_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    const bool synced = durability == Durability::Cached;
    const bool written = writeAll(fd.get(), encodeJournal(journal)) && (synced || fsync(fd.get()) == 0);
    const bool closed = fd.close_();
    if (written && closed && (synced || syncDirectoryOf(journal_path))) return true;
    unlink(journal_path.c_str());
    return false;
}

bool removeJournal(const std::string& journal_path, Durability durability) {
    return unlink(journal_path.c_str()) == 0 &&
           (durability == Durability::Cached || syncDirectoryOf(journal_path));
}

}  // namespace swathnote::store
