#pragma once
// The objects an HDF4 file's index names, read straight from the file with
// no library in between: what the read-back after a store checks the file
// against. Only the two kinds of object a store writes are understood, the
// vgroup and the vdata header; everything else is bytes.
//
// Layout, big-endian. A descriptor: tag (2), reference (2), offset (4),
// length (4). A vgroup (tag 1965): the count of members (2), their tags (2
// each), their references (2 each), the name and the class (each a 2-byte
// length and its bytes), the extension tag and reference (2 each), the
// version (2, 3 as this library writes it) and the rest. A vdata header (tag
// 1962; its values are the object of tag 1963 with the same reference): the
// interlace (2), the number of records (4), the record size (2), the number
// of fields (2), per field its type, size, offset and order (2 each), the
// field names, the vdata's name and class (each a 2-byte length and its
// bytes), the extension tag and reference (2 each), the version (2) and the
// rest.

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

struct Vgroup {
    std::vector<std::pair<uint16_t, uint16_t>> members;  // (tag, ref) in order
    std::string name;
    std::string cls;
};

struct VdataHeader {
    uint32_t records = 0;
    uint16_t record_size = 0;
    uint16_t fields = 0;
    int16_t first_type = 0;    // the first field's number type, when there is one
    uint16_t first_order = 0;  // and its order (values a record)
    std::string name;
    std::string cls;
};

// A vgroup or vdata header as this library version writes it, or nullopt
// when the bytes are not one whole (a version other than 3 included).
std::optional<Vgroup> parseVgroup(std::string_view bytes);
std::optional<VdataHeader> parseVdataHeader(std::string_view bytes);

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
    // (key, position in descriptors_), sorted by key, the first of a key
    // first: a flat table, for an index of thousands of descriptors.
    std::vector<std::pair<uint32_t, uint32_t>> by_key_;
    // The bytes read, a span a call.
    struct Span {
        std::unique_ptr<char[]> bytes;
        size_t length;
    };
    std::vector<Span> spans_;
    std::vector<Loaded> loaded_;  // sorted by key; of a key loaded twice, the last read last
};

}  // namespace swathnote::store
