#include "store/journal_format.hpp"

#include <algorithm>
#include <iterator>

#include "store/bytes.hpp"
#include "store/fnv.hpp"
#include "store/index_layout.hpp"

namespace swathnote::store {

using namespace layout;

namespace {

constexpr std::string_view kMagic = "SWATHNOTE JOURNAL 2\n";
constexpr std::string_view kAnyVersion = "SWATHNOTE JOURNAL ";

uint64_t checksum(std::string_view bytes) {
    Fnv fnv;
    fnv.add(bytes);
    return fnv.value();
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

bool Writable::holds(uint64_t offset, uint64_t length) const {
    const uint64_t end = offset + length;
    while (offset < end && offset < from) {
        // The block that holds `offset`: the last that starts at or before it.
        auto after = std::upper_bound(blocks.begin(), blocks.end(), offset,
                                      [](uint64_t at, const ByteRange& block) { return at < block.offset; });
        if (after == blocks.begin()) return false;
        const ByteRange& block = *std::prev(after);
        if (offset >= block.offset + block.length) return false;
        offset = block.offset + block.length;
    }
    return true;
}

Writable writableOf(const Journal& journal) {
    Writable writable;
    for (const SavedRange& block : journal.saved) writable.blocks.push_back(block.range);
    std::sort(writable.blocks.begin(), writable.blocks.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    writable.from = journal.tail.range.offset;
    return writable;
}

std::string encodeWritable(const Writable& writable) {
    std::string out;
    putUint(out, writable.from, 8);
    putUint(out, writable.blocks.size(), 4);
    for (const ByteRange& block : writable.blocks) {
        putUint(out, block.offset, 8);
        putUint(out, block.length, 4);
    }
    return out;
}

std::optional<Writable> decodeWritable(std::string_view bytes, std::size_t& used) {
    ByteReader reader(bytes);
    Writable writable;
    uint64_t count = 0;
    if (!reader.uint(writable.from, 8) || !reader.uint(count, 4) || count > reader.left() / 12) return std::nullopt;
    writable.blocks.resize(count);
    for (ByteRange& block : writable.blocks) {
        uint64_t length = 0;
        reader.uint(block.offset, 8);
        reader.uint(length, 4);
        block.length = static_cast<uint32_t>(length);
    }
    if (!std::is_sorted(writable.blocks.begin(), writable.blocks.end(),
                        [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; })) {
        return std::nullopt;
    }
    used = bytes.size() - reader.left();
    return writable;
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

}  // namespace swathnote::store
