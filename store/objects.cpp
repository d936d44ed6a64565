#include "store/objects.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "store/index.hpp"
#include "store/read_groups.hpp"

namespace swathnote::store {

namespace {

constexpr uint16_t kNullTag = 1;
constexpr uint32_t kNoStorage = 0xFFFFFFFF;
// Version 4 adds flags and attributes; 3 is what the library writes
// otherwise; past 4 the library reads nothing.
constexpr uint16_t kPlainVersion = 3;
constexpr uint16_t kNewestVersion = 4;
constexpr uint32_t kHasAttributes = 1;
// The version, "more" and the pad byte that end an object.
constexpr size_t kTrailer = 5;
constexpr uint32_t kBlockHeader = 6;
constexpr uint32_t kDescriptorSize = 12;

class BigEndian {
  public:
    explicit BigEndian(std::string_view bytes) : bytes_(bytes) {}
    bool u16(uint16_t& value) {
        if (bytes_.size() - at_ < 2 || at_ > bytes_.size()) return false;
        value = static_cast<uint16_t>(byte(0) << 8 | byte(1));
        at_ += 2;
        return true;
    }
    bool u32(uint32_t& value) {
        uint16_t high = 0;
        uint16_t low = 0;
        if (!u16(high) || !u16(low)) return false;
        value = static_cast<uint32_t>(high) << 16 | low;
        return true;
    }
    // A count the library takes as signed: a negative one is refused.
    bool count16(uint16_t& value) { return u16(value) && value <= 0x7FFF; }
    bool count32(uint32_t& value) { return u32(value) && value <= 0x7FFFFFFF; }
    // A 2-byte length and its bytes; the library takes a name to its first
    // zero byte.
    bool text(std::string_view& value) {
        uint16_t length = 0;
        if (!count16(length) || bytes_.size() - at_ < length) return false;
        const std::string_view bytes = bytes_.substr(at_, length);
        value = bytes.substr(0, bytes.find('\0'));
        at_ += length;
        return true;
    }
    bool skipText() {
        uint16_t length = 0;
        if (!count16(length) || bytes_.size() - at_ < length) return false;
        at_ += length;
        return true;
    }
    size_t at() const { return at_; }
    size_t left() const { return bytes_.size() - at_; }
    // Two bytes at `from` bytes ahead, not moving on; the caller has seen
    // that they are there.
    uint16_t peek16(size_t from) const { return static_cast<uint16_t>(byte(from) << 8 | byte(from + 1)); }
    void skip(size_t count) { at_ += count; }

  private:
    unsigned byte(size_t i) const { return static_cast<unsigned char>(bytes_[at_ + i]); }
    std::string_view bytes_;
    size_t at_ = 0;
};

// The version and "more" where the library reads them, five bytes before
// the end; false when the object is too short to hold them.
bool trailerOf(std::string_view bytes, uint16_t& version, uint16_t& more) {
    if (bytes.size() < kTrailer) return false;
    BigEndian in(bytes.substr(bytes.size() - kTrailer));
    return in.u16(version) && in.u16(more);
}

// Whether the fields read end where the trailer begins, in a version this
// library writes.
bool exactly(const BigEndian& in, std::string_view bytes, uint16_t version) {
    return (version == kPlainVersion || version == kNewestVersion) && in.at() == bytes.size() - kTrailer;
}

}  // namespace

bool parseVgroupInto(std::string_view bytes, Vgroup& vgroup) {
    vgroup.members.clear();
    vgroup.attributes.clear();
    vgroup.name = {};
    vgroup.cls = {};
    vgroup.exact = false;
    uint16_t more = 0;
    if (!trailerOf(bytes, vgroup.version, more)) return false;
    if (vgroup.version > kNewestVersion) return true;
    BigEndian in(bytes);
    uint16_t count = 0;
    if (!in.u16(count) || in.left() / 4 < count) return false;
    vgroup.members.resize(count);
    // The tags, then the references: 4 bytes a member, there as counted.
    for (size_t i = 0; i < count; ++i) vgroup.members[i] = {in.peek16(2 * i), in.peek16(2 * (count + i))};
    in.skip(4 * size_t{count});
    uint16_t extag = 0;
    uint16_t exref = 0;
    if (!in.text(vgroup.name) || !in.text(vgroup.cls) || !in.u16(extag) || !in.u16(exref)) return false;
    if (vgroup.version == kNewestVersion) {
        uint32_t flags = 0;
        if (!in.u32(flags)) return false;
        if ((flags & kHasAttributes) != 0) {
            uint32_t attributes = 0;
            if (!in.count32(attributes) || in.left() / 4 < attributes) return false;
            vgroup.attributes.resize(attributes);
            for (AttributeRef& attribute : vgroup.attributes) {
                in.u16(attribute.tag);
                in.u16(attribute.ref);
            }
        }
    }
    vgroup.exact = exactly(in, bytes, vgroup.version);
    return true;
}

std::optional<Vgroup> parseVgroup(std::string_view bytes) {
    Vgroup vgroup;
    if (!parseVgroupInto(bytes, vgroup)) return std::nullopt;
    return vgroup;
}

std::optional<VdataHeader> parseVdataHeader(std::string_view bytes) {
    VdataHeader header;
    uint16_t more = 0;
    if (!trailerOf(bytes, header.version, more)) return std::nullopt;
    if (header.version > kNewestVersion) return header;
    BigEndian in(bytes);
    uint16_t interlace = 0;
    if (!in.u16(interlace) || !in.u32(header.records) || !in.u16(header.record_size) ||
        !in.count16(header.fields)) {
        return std::nullopt;
    }
    // Each field takes at least ten bytes: its type, size, offset, order and
    // the length of its name.
    if (in.left() / 10 < header.fields) return std::nullopt;
    // Types, sizes, offsets and orders, each a run of one a field.
    uint16_t value = 0;
    for (int run = 0; run < 4; ++run) {
        for (uint16_t i = 0; i < header.fields; ++i) {
            in.u16(value);
            if (i != 0) continue;
            if (run == 0) header.first_type = static_cast<int16_t>(value);
            if (run == 3) header.first_order = value;
        }
    }
    for (uint16_t i = 0; i < header.fields; ++i) {
        if (!in.skipText()) return std::nullopt;
    }
    uint16_t extag = 0;
    uint16_t exref = 0;
    uint16_t middle_version = 0;
    uint16_t middle_more = 0;
    if (!in.text(header.name) || !in.text(header.cls) || !in.u16(extag) || !in.u16(exref) ||
        !in.u16(middle_version) || !in.u16(middle_more)) {
        return std::nullopt;
    }
    // The library refuses a header whose two copies of these disagree.
    if (middle_version != header.version || middle_more != more) return std::nullopt;
    if (header.version == kNewestVersion) {
        uint32_t flags = 0;
        if (!in.u32(flags)) return std::nullopt;
        if ((flags & kHasAttributes) != 0) {
            uint32_t attributes = 0;
            if (!in.count32(attributes) || in.left() / 8 < attributes) return std::nullopt;
            header.attributes.resize(attributes);
            for (AttributeRef& attribute : header.attributes) {
                uint32_t field = 0;
                in.u32(field);
                attribute.field = static_cast<int32_t>(field);
                in.u16(attribute.tag);
                in.u16(attribute.ref);
            }
        }
    }
    header.exact = exactly(in, bytes, header.version);
    return header;
}

std::optional<ObjectFile> ObjectFile::open(int fd) {
    const auto blocks = indexBlocks(fd);
    if (!blocks) return std::nullopt;
    ObjectFile file(fd);
    size_t slots = 0;
    for (const ByteRange& block : *blocks) slots += block.length / kDescriptorSize;
    file.descriptors_.reserve(slots);
    size_t table = 16;
    while (table < 2 * slots) table *= 2;
    file.by_key_.assign(table, kEmpty);
    std::vector<unsigned char> bytes;
    for (const ByteRange& block : *blocks) {
        file.furthest_end_ = std::max(file.furthest_end_, block.offset + block.length);
        bytes.resize(block.length);
        if (pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(block.offset)) !=
            static_cast<ssize_t>(bytes.size())) {
            return std::nullopt;
        }
        // Big-endian fields, read whole and turned to this machine's order.
        const auto u16 = [&](size_t at) {
            uint16_t value = 0;
            std::memcpy(&value, bytes.data() + at, 2);
            return static_cast<uint16_t>(value >> 8 | value << 8);
        };
        const auto u32 = [&](size_t at) {
            uint32_t value = 0;
            std::memcpy(&value, bytes.data() + at, 4);
            return __builtin_bswap32(value);
        };
        for (uint32_t at = kBlockHeader; at + kDescriptorSize <= block.length; at += kDescriptorSize) {
            const Descriptor d{u16(at), u16(at + 2), u32(at + 4), u32(at + 8)};
            if (d.tag == kNullTag) continue;
            // An object defined without storage has neither offset nor length.
            if (d.offset == kNoStorage || d.length == kNoStorage) {
                file.unstored_.push_back(keyOf(d.tag, d.ref));
                continue;
            }
            file.furthest_end_ = std::max(file.furthest_end_, uint64_t{d.offset} + d.length);
            const uint32_t key = keyOf(d.tag, d.ref);
            for (size_t slot = slotOf(key, table);; slot = (slot + 1) & (table - 1)) {
                if (file.by_key_[slot] == kEmpty) {
                    file.by_key_[slot] = uint64_t{key} << 32 | file.descriptors_.size();
                    break;
                }
                if ((file.by_key_[slot] >> 32) == key) break;  // the first in the index is the one found
            }
            file.descriptors_.push_back(d);
        }
    }
    std::sort(file.unstored_.begin(), file.unstored_.end());
    return file;
}

const Descriptor* ObjectFile::find(uint16_t tag, uint16_t ref) const {
    const uint32_t key = keyOf(tag, ref);
    const size_t size = by_key_.size();
    for (size_t at = slotOf(key, size);; at = (at + 1) & (size - 1)) {
        const uint64_t slot = by_key_[at];
        if (slot == kEmpty) return nullptr;
        if ((slot >> 32) == key) return &descriptors_[slot & 0xFFFFFFFF];
    }
}

bool ObjectFile::names(uint16_t tag, uint16_t ref) const {
    const auto named = [this](uint16_t t, uint16_t r) {
        return find(t, r) != nullptr || std::binary_search(unstored_.begin(), unstored_.end(), keyOf(t, r));
    };
    if (named(tag, ref)) return true;
    // Only a base tag has a special form: not a private tag, nor one with the
    // bit already.
    return (tag & (0x8000 | kSpecialBit)) == 0 && named(static_cast<uint16_t>(tag | kSpecialBit), ref);
}

bool ObjectFile::load(std::vector<Descriptor> objects) {
    std::sort(objects.begin(), objects.end(),
              [](const Descriptor& a, const Descriptor& b) { return a.offset < b.offset; });
    for (const ReadGroup& group : readGroups(objects)) {
        const size_t length = group.end - group.offset;
        Span span{std::unique_ptr<char[]>(new char[length]), length};
        if (pread(fd_, span.bytes.get(), length, static_cast<off_t>(group.offset)) != static_cast<ssize_t>(length)) {
            return false;
        }
        const auto index = static_cast<uint32_t>(spans_.size());
        spans_.push_back(std::move(span));
        for (size_t i = group.first; i < group.last; ++i) {
            loaded_.push_back({keyOf(objects[i].tag, objects[i].ref), index, objects[i].offset - group.offset,
                               objects[i].length});
        }
    }
    // Stable: of a key loaded again, the later read stays after the earlier.
    const auto byKey = [](const Loaded& a, const Loaded& b) { return a.key < b.key; };
    if (!std::is_sorted(loaded_.begin(), loaded_.end(), byKey)) std::stable_sort(loaded_.begin(), loaded_.end(), byKey);
    return true;
}

std::optional<std::string_view> ObjectFile::bytes(uint16_t tag, uint16_t ref) const {
    const uint32_t key = keyOf(tag, ref);
    const auto after = std::upper_bound(loaded_.begin(), loaded_.end(), key,
                                        [](uint32_t k, const Loaded& l) { return k < l.key; });
    if (after == loaded_.begin() || std::prev(after)->key != key) return std::nullopt;
    const Loaded& found = *std::prev(after);
    return std::string_view(spans_[found.span].bytes.get() + found.at, found.length);
}

}  // namespace swathnote::store
