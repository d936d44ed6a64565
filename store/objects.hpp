#pragma once
// The objects an HDF4 file's index names, read straight from the file with
// no library in between: what the worker screens a product with before a
// store, and what the read-back after it checks the file against. Only the
// two kinds of object a store writes are understood, the vgroup and the
// vdata header; everything else is bytes.
//
// Layout, big-endian. A descriptor: tag (2), reference (2), offset (4),
// length (4). A vgroup (tag 1965): the count of members (2), their tags (2
// each), their references (2 each), the name and the class (each a 2-byte
// length and its bytes), the extension tag and reference (2 each); from
// version 4 on, flags (4) and, with bit 0 set, the count of its attributes
// (4) and their tags and references (2 each, a pair an attribute); then the
// version (2), "more" (2) and a pad byte. A vdata header (tag 1962; its
// values are the object of tag 1963 with the same reference): the interlace
// (2), the number of records (4), the record size (2), the number of fields
// (2), per field its type, size, offset and order (each a run of 2 bytes a
// field), the field names, the vdata's name and class (each a 2-byte length
// and its bytes), the extension tag and reference (2 each), the version and
// "more" (2 each); from version 4 on, flags (4) and, with bit 0 set, the
// count of its attributes (4) and for each the field it belongs to (4, -1
// for the vdata itself) and its tag and reference (2 each); then the version
// and "more" again and a pad byte.
//
// The library finds the version in the five bytes before the end, and reads
// nothing of an object whose version is past 4 (it takes it for an empty
// one); it reads versions up to 4 alike. The parsers read what it reads, and
// refuse an object that it would read past the end of.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace swathnote::store {

inline constexpr uint16_t kVdataHeaderTag = 1962;
inline constexpr uint16_t kVdataTag = 1963;
inline constexpr uint16_t kVgroupTag = 1965;

struct Descriptor {
    uint16_t tag = 0;
    uint16_t ref = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// A vdata or vgroup attribute: the vdata that holds it.
struct AttributeRef {
    int32_t field = -1;  // of a vdata: the field it belongs to, -1 for the vdata itself
    uint16_t tag = 0;
    uint16_t ref = 0;
};

// The names and classes below are views of the bytes parsed: they live as
// long as those bytes (an ObjectFile's loaded objects).
struct Vgroup {
    std::vector<std::pair<uint16_t, uint16_t>> members;  // (tag, ref) in order
    std::string_view name;
    std::string_view cls;
    uint16_t version = 0;
    std::vector<AttributeRef> attributes;
    // Laid out exactly as this library writes one: version 3 or 4, the
    // fields ending where the version begins.
    bool exact = false;
};

struct VdataHeader {
    uint32_t records = 0;
    uint16_t record_size = 0;
    uint16_t fields = 0;
    int16_t first_type = 0;    // the first field's number type, when there is one
    uint16_t first_order = 0;  // and its order (values a record)
    std::string_view name;
    std::string_view cls;
    uint16_t version = 0;
    std::vector<AttributeRef> attributes;
    bool exact = false;  // as for a vgroup
};

// A vgroup or vdata header as the library reads it, or nullopt when the
// library would read past its bytes (or take a negative count).
std::optional<Vgroup> parseVgroup(std::string_view bytes);
// The same into `vgroup`, whose room it reuses: false where parseVgroup
// gives nullopt.
bool parseVgroupInto(std::string_view bytes, Vgroup& vgroup);
std::optional<VdataHeader> parseVdataHeader(std::string_view bytes);

// A special element's index entry carries its tag with bit 14 set (a
// compressed, chunked, linked-block or external dataset's data: 702 |
// 0x4000), while what names the element names it by its base tag.
inline constexpr uint16_t kSpecialBit = 0x4000;

// The file's objects by tag and reference, read from an open descriptor:
// the index once, and then the objects asked for, read in few calls.
class ObjectFile {
  public:
    // nullopt when the file's index cannot be read whole.
    static std::optional<ObjectFile> open(int fd);

    const std::vector<Descriptor>& descriptors() const { return descriptors_; }
    // The furthest end of an object or index block.
    uint64_t furthestEnd() const { return furthest_end_; }
    const Descriptor* find(uint16_t tag, uint16_t ref) const;
    // Whether the index names the object a vgroup names by (tag, ref): by
    // that tag, or by it with the special bit; with storage or without (a
    // dataset never written has a descriptor and no bytes).
    bool names(uint16_t tag, uint16_t ref) const;

    // Reads these objects together: neighbours in the file in one call.
    // False when one cannot be read whole.
    bool load(std::vector<Descriptor> objects);
    // A loaded object's bytes.
    std::optional<std::string_view> bytes(uint16_t tag, uint16_t ref) const;

  private:
    // Tag and reference as one number, ordered as the pair.
    static uint32_t keyOf(uint16_t tag, uint16_t ref) { return uint32_t{tag} << 16 | ref; }
    // A loaded object: where its bytes lie in one of the spans read.
    struct Loaded {
        uint32_t key;
        uint32_t span;
        size_t at;
        size_t length;
    };

    explicit ObjectFile(int fd) : fd_(fd) {}
    int fd_;
    uint64_t furthest_end_ = 0;
    std::vector<Descriptor> descriptors_;
    // A hash table of keys, open addressing: each slot the key above its
    // position in descriptors_ (kEmpty where none), the first of a key in the
    // index kept. Its size is a power of two, at least twice the keys.
    static constexpr uint64_t kEmpty = UINT64_MAX;
    std::vector<uint64_t> by_key_;
    // Fibonacci hashing: the high bits of the product, which every bit of
    // the key reaches (tags and references alike).
    static size_t slotOf(uint32_t key, size_t size) {
        return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15ull) >> 32) & (size - 1);
    }
    // The keys of the objects the index names without storage, sorted.
    std::vector<uint32_t> unstored_;
    // The bytes read, a span a call.
    struct Span {
        std::unique_ptr<char[]> bytes;
        size_t length;
    };
    std::vector<Span> spans_;
    std::vector<Loaded> loaded_;  // sorted by key; of a key loaded twice, the last read last
};

}  // namespace swathnote::store
