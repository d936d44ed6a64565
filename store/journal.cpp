#include "store/journal.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "store/bytes.hpp"
#include "store/io.hpp"

namespace swathnote::store {

namespace {

constexpr std::string_view kMagic = "SWATHNOTE JOURNAL 2\n";
constexpr std::string_view kAnyVersion = "SWATHNOTE JOURNAL ";
constexpr std::string_view kSuffix = ".swathnote-journal";

constexpr uint64_t kFirstBlock = 4;
constexpr uint32_t kBlockHeader = 6;
constexpr uint32_t kDescriptor = 12;

// Tags whose objects are dataset data, never read for the fingerprint:
// scientific data, and the compressed, chunked and linked-block storage of
// special elements.
constexpr uint16_t kDataTags[] = {702, 40, 61, 20};
constexpr uint16_t kNullTag = 1;
constexpr uint32_t kNoStorage = 0xFFFFFFFF;

// FNV-1a, enough to tell a whole journal from a torn or altered one, and one
// state of a file's bytes from another.
class Fnv {
  public:
    void add(std::string_view bytes) {
        for (char c : bytes) {
            hash_ ^= static_cast<unsigned char>(c);
            hash_ *= 1099511628211ull;
        }
    }
    void add(uint64_t value) {
        std::string bytes;
        putUint(bytes, value, 8);
        add(bytes);
    }
    uint64_t value() const { return hash_; }

  private:
    uint64_t hash_ = 14695981039346656037ull;
};

uint64_t checksum(std::string_view bytes) {
    Fnv fnv;
    fnv.add(bytes);
    return fnv.value();
}

// A special element's tag is its base tag with bit 14 set (below the
// private tags, which have bit 15).
uint16_t baseTag(uint16_t tag) { return (tag & 0x8000) == 0 ? static_cast<uint16_t>(tag & ~0x4000) : tag; }

uint32_t bigEndian(std::string_view bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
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

bool sameIdentity(const FileIdentity& recorded, const FileIdentity& now) {
    if (recorded.inode != now.inode) return false;
    if (recorded.birth_ns != 0 && now.birth_ns != 0 && recorded.birth_ns != now.birth_ns) return false;
    return recorded.generation == kUnknownGeneration || now.generation == kUnknownGeneration ||
           recorded.generation == now.generation;
}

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

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool close_() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

  private:
    int fd_;
};

// Opens the journal for reading only if it may be trusted. nullopt problem
// with fd -1: there is no journal.
struct OpenedJournal {
    int fd = -1;
    std::optional<JournalProblem> problem;
};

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

}  // namespace

std::string encodeJournal(const Journal& journal) {
    std::string out(kMagic);
    putUint(out, journal.file.inode, 8);
    putUint(out, journal.file.birth_ns, 8);
    putUint(out, journal.file.generation, 8);
    putUint(out, journal.length, 8);
    putUint(out, journal.fingerprint, 8);
    putUint(out, journal.saved.size(), 4);
    for (const SavedRange& saved : journal.saved) {
        putUint(out, saved.range.offset, 8);
        putUint(out, saved.range.length, 4);
        out += saved.bytes;
    }
    putUint(out, journal.tail.range.offset, 8);
    putUint(out, journal.tail.range.length, 4);
    out += journal.tail.bytes;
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
    if (!reader.uint(journal.file.inode, 8) || !reader.uint(journal.file.birth_ns, 8) ||
        !reader.uint(journal.file.generation, 8) || !reader.uint(journal.length, 8) ||
        !reader.uint(journal.fingerprint, 8) || !reader.uint(count, 4)) {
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
    uint64_t tail_length = 0;
    if (!reader.uint(journal.tail.range.offset, 8) || !reader.uint(tail_length, 4) ||
        !reader.bytes(journal.tail.bytes, tail_length) || !reader.done()) {
        return std::nullopt;
    }
    journal.tail.range.length = static_cast<uint32_t>(tail_length);
    return journal;
}

bool isOtherVersion(std::string_view bytes) {
    const size_t line = bytes.find('\n');
    return bytes.substr(0, kAnyVersion.size()) == kAnyVersion && line != std::string_view::npos &&
           bytes.substr(0, line + 1) != kMagic;
}

std::vector<ByteRange> stableRegions(const std::vector<SavedRange>& index, uint64_t length) {
    std::vector<ByteRange> regions = {{0, 4}};
    std::vector<ByteRange> objects;
    for (size_t b = 0; b < index.size(); ++b) {
        const SavedRange& block = index[b];
        const bool last = b + 1 == index.size();
        regions.push_back({block.range.offset, last ? 2u : kBlockHeader});
        for (size_t at = kBlockHeader; at + kDescriptor <= block.bytes.size(); at += kDescriptor) {
            const auto tag = baseTag(static_cast<uint16_t>(bigEndian(block.bytes, at, 2)));
            const uint32_t offset = bigEndian(block.bytes, at + 4, 4);
            const uint32_t size = bigEndian(block.bytes, at + 8, 4);
            const bool data = std::find(std::begin(kDataTags), std::end(kDataTags), tag) != std::end(kDataTags);
            if (tag == kNullTag || data || size == 0 || size > kSmallObject ||
                uint64_t{offset} + size > length) {
                continue;
            }
            objects.push_back({offset, size});
        }
    }
    // In file order; an object that overlaps the index or one already taken
    // is left out, so that every byte is read once and no index byte is read.
    std::sort(objects.begin(), objects.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    uint64_t taken = 0;
    uint64_t end = 0;
    for (const ByteRange& object : objects) {
        const bool overlaps_index = std::any_of(index.begin(), index.end(), [&](const SavedRange& block) {
            return object.offset < block.range.offset + block.range.length &&
                   block.range.offset < object.offset + object.length;
        });
        if (overlaps_index || object.offset < end || object.offset < 4) continue;
        if (taken + object.length > kStableLimit) break;
        regions.push_back(object);
        taken += object.length;
        end = object.offset + object.length;
    }
    return regions;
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

uint64_t objectsEnd(const std::vector<SavedRange>& index) {
    uint64_t end = 0;
    for (const SavedRange& block : index) {
        end = std::max(end, block.range.offset + block.range.length);
        for (size_t at = kBlockHeader; at + kDescriptor <= block.bytes.size(); at += kDescriptor) {
            const uint32_t offset = bigEndian(block.bytes, at + 4, 4);
            const uint32_t length = bigEndian(block.bytes, at + 8, 4);
            // An object defined without storage has neither offset nor length.
            if (bigEndian(block.bytes, at, 2) == kNullTag || offset == kNoStorage || length == kNoStorage) continue;
            end = std::max(end, uint64_t{offset} + length);
        }
    }
    return end;
}

bool savesIndexAndTail(const Journal& journal) {
    const SavedRange& tail = journal.tail;
    return isIndexChain(journal.saved, journal.length) && tail.bytes.size() == tail.range.length &&
           tail.range.offset == std::min(objectsEnd(journal.saved), journal.length) &&
           tail.range.offset + tail.range.length == journal.length;
}

std::optional<FileIdentity> identityOf(int fd) {
    struct statx info {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0) return std::nullopt;
    FileIdentity identity;
    identity.inode = info.stx_ino;
    if ((info.stx_mask & STATX_BTIME) != 0) {
        identity.birth_ns = static_cast<uint64_t>(info.stx_btime.tv_sec) * 1000000000ull + info.stx_btime.tv_nsec;
    }
    int generation = 0;
    if (ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) identity.generation = static_cast<uint32_t>(generation);
    return identity;
}

std::optional<uint64_t> fingerprintOf(int fd, const std::vector<ByteRange>& regions) {
    // Regions that follow each other within a page are read together: the
    // small objects of a product mostly lie side by side.
    constexpr uint64_t kGap = 4096;
    constexpr uint64_t kSpan = 1u << 20;
    Fnv fnv;
    std::string span;
    uint64_t span_offset = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        const ByteRange& region = regions[i];
        if (region.offset < span_offset || region.offset + region.length > span_offset + span.size()) {
            uint64_t end = region.offset + region.length;
            for (size_t j = i + 1; j < regions.size(); ++j) {
                const ByteRange& next = regions[j];
                if (next.offset < end || next.offset - end > kGap || next.offset + next.length - region.offset > kSpan) break;
                end = next.offset + next.length;
            }
            span_offset = region.offset;
            span.resize(end - region.offset);
            if (pread(fd, span.data(), span.size(), static_cast<off_t>(span_offset)) != static_cast<ssize_t>(span.size())) {
                return std::nullopt;
            }
        }
        fnv.add(region.offset);
        fnv.add(std::string_view(span).substr(region.offset - span_offset, region.length));
    }
    return fnv.value();
}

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
    if (!journal) return false;

    Descriptor fd(open(journal_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    const bool synced = durability == Durability::Cached;
    const bool written = writeAll(fd.get(), encodeJournal(*journal)) && (synced || fsync(fd.get()) == 0);
    const bool closed = fd.close_();
    if (written && closed && (synced || syncDirectory(journal_path))) return true;
    unlink(journal_path.c_str());
    return false;
}

bool removeJournal(const std::string& journal_path, Durability durability) {
    return unlink(journal_path.c_str()) == 0 &&
           (durability == Durability::Cached || syncDirectory(journal_path));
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

Recovery recover(const std::string& journal_path, int product_fd, const std::string& product) {
    using Outcome = Recovery::Outcome;
    const auto refused = [](JournalProblem problem) { return Recovery{Outcome::Refused, problem}; };

    struct stat product_info {};
    if (fstat(product_fd, &product_info) != 0) return {Outcome::Failed};
    const OpenedJournal opened = openTrusted(journal_path, product_info.st_uid);
    if (opened.problem) return refused(*opened.problem);
    if (opened.fd < 0) return {Outcome::NoJournal};
    Descriptor journal_fd(opened.fd);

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
    Descriptor writable(open(product.c_str(), O_WRONLY | O_CLOEXEC));
    struct stat writable_info {};
    if (writable.get() < 0 || fstat(writable.get(), &writable_info) != 0 ||
        writable_info.st_dev != product_info.st_dev || writable_info.st_ino != product_info.st_ino) {
        return {Outcome::Failed};
    }
    if (!applyJournal(writable.get(), *journal, durability) || !writable.close_()) return {Outcome::Failed};
    return {removeJournal(journal_path, durability) ? Outcome::Restored : Outcome::Failed};
}

}  // namespace swathnote::store
