#include "store/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "store/fnv.hpp"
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

std::string journalNameFor(const std::string& name, std::size_t longest) {
    const std::string plain = name + std::string(kSuffix);
    constexpr std::size_t kHash = 1 + 16;  // "." and 16 hexadecimal digits
    if (plain.size() <= longest || longest < kSuffix.size() + kHash) return plain;
    Fnv fnv;
    fnv.add(name);
    char hash[kHash + 1];
    std::snprintf(hash, sizeof hash, ".%016llx", static_cast<unsigned long long>(fnv.value()));
    // Cut between characters of a UTF-8 name, not inside one.
    std::size_t cut = std::min(name.size(), longest - kSuffix.size() - kHash);
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + hash + std::string(kSuffix);
}

std::optional<std::string> journalPathFor(const std::string& product) {
    char* real = realpath(product.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    const std::string path(real);
    std::free(real);
    const std::size_t slash = path.rfind('/');
    const std::string directory = path.substr(0, slash + 1);
    const long longest = pathconf(directory.c_str(), _PC_NAME_MAX);
    std::string journal = directory + journalNameFor(path.substr(slash + 1), longest > 0 ? static_cast<std::size_t>(longest) : 255);
    if (journal.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return journal;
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
    const int error = errno;
    unlink(journal_path.c_str());
    errno = error;
    return false;
}

bool removeJournal(const std::string& journal_path, Durability durability) {
    return unlink(journal_path.c_str()) == 0 &&
           (durability == Durability::Cached || syncDirectoryOf(journal_path));
}

}  // namespace swathnote::store
