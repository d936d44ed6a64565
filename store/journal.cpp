#include "store/journal.hpp"

#include "store/bytes.hpp"
#include "store/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace swathnote::store {

namespace {

constexpr std::string_view kMagic = "SWATHNOTE JOURNAL 1\n";
constexpr std::string_view kSuffix = ".swathnote-journal";

// FNV-1a, enough to tell a whole journal from a torn or altered one.
uint64_t checksum(std::string_view bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool syncDirectory(const std::string& path) {
    const int fd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

bool readFile(const std::string& path, std::string& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool read = readAll(fd, bytes);
    close(fd);
    return read;
}

}  // namespace

std::string encodeJournal(const Journal& journal) {
    std::string out(kMagic);
    putUint(out, journal.device, 8);
    putUint(out, journal.inode, 8);
    putUint(out, journal.length, 8);
    putUint(out, journal.saved.size(), 4);
    for (const SavedRange& saved : journal.saved) {
        putUint(out, saved.range.offset, 8);
        putUint(out, saved.range.length, 4);
        out += saved.bytes;
    }
    putUint(out, checksum(out), 8);
    return out;
}

std::optional<Journal> decodeJournal(std::string_view bytes) {
    if (bytes.size() < kMagic.size() + 8 || bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
    ByteReader tail(bytes.substr(bytes.size() - 8));
    uint64_t stored = 0;
    if (!tail.uint(stored, 8) || stored != checksum(bytes.substr(0, bytes.size() - 8))) return std::nullopt;

    ByteReader reader(bytes.substr(kMagic.size(), bytes.size() - 8 - kMagic.size()));
    Journal journal;
    uint64_t count = 0;
    if (!reader.uint(journal.device, 8) || !reader.uint(journal.inode, 8) || !reader.uint(journal.length, 8) ||
        !reader.uint(count, 4)) {
        return std::nullopt;
    }
    for (uint64_t i = 0; i < count; ++i) {
        SavedRange saved;
        uint64_t length = 0;
        if (!reader.uint(saved.range.offset, 8) || !reader.uint(length, 4) || !reader.bytes(saved.bytes, length)) {
            return std::nullopt;
        }
        saved.range.length = static_cast<uint32_t>(length);
        journal.saved.push_back(std::move(saved));
    }
    return journal;
}

std::optional<std::string> journalPathFor(const std::string& product) {
    char* real = realpath(product.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string path = std::string(real) + std::string(kSuffix);
    std::free(real);
    return path;
}

bool createJournal(const std::string& journal_path, int product_fd) {
    struct stat info {};
    if (fstat(product_fd, &info) != 0) return false;
    const auto blocks = indexBlocks(product_fd);
    if (!blocks) return false;

    Journal journal{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                    static_cast<uint64_t>(info.st_size), {}};
    for (const ByteRange& block : *blocks) {
        std::string bytes(block.length, '\0');
        if (pread(product_fd, bytes.data(), block.length, static_cast<off_t>(block.offset)) !=
            static_cast<ssize_t>(block.length)) {
            return false;
        }
        journal.saved.push_back({block, std::move(bytes)});
    }

    const int fd = open(journal_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = writeAll(fd, encodeJournal(journal)) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (written && closed && syncDirectory(journal_path)) return true;
    unlink(journal_path.c_str());
    return false;
}

bool applyJournal(const Journal& journal, const std::string& product) {
    const int fd = open(product.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool restored = true;
    for (const SavedRange& saved : journal.saved) {
        restored = restored && pwrite(fd, saved.bytes.data(), saved.bytes.size(),
                                      static_cast<off_t>(saved.range.offset)) ==
                                   static_cast<ssize_t>(saved.bytes.size());
    }
    restored = restored && ftruncate(fd, static_cast<off_t>(journal.length)) == 0 && fsync(fd) == 0;
    return close(fd) == 0 && restored;
}

bool removeJournal(const std::string& journal_path) {
    return unlink(journal_path.c_str()) == 0 && syncDirectory(journal_path);
}

Recovery recover(const std::string& journal_path, const std::string& product) {
    std::string bytes;
    if (!readFile(journal_path, bytes)) return errno == ENOENT ? Recovery::NoJournal : Recovery::Failed;

    const auto journal = decodeJournal(bytes);
    struct stat info {};
    const bool same_file = journal && stat(product.c_str(), &info) == 0 &&
                           journal->device == static_cast<uint64_t>(info.st_dev) &&
                           journal->inode == static_cast<uint64_t>(info.st_ino);
    if (!same_file) return removeJournal(journal_path) ? Recovery::Discarded : Recovery::Failed;
    if (!applyJournal(*journal, product)) return Recovery::Failed;
    return removeJournal(journal_path) ? Recovery::Restored : Recovery::Failed;
}

}  // namespace swathnote::store
