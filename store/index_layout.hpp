#pragma once
// What the journal's rules read of an HDF4 object index: the sizes of a
// block and a descriptor, the big-endian fields, and which tags hold dataset
// data. (store/index.hpp finds the blocks; this reads inside them.)

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace swathnote::store::layout {

inline constexpr uint64_t kFirstBlock = 4;
inline constexpr uint32_t kBlockHeader = 6;
inline constexpr uint32_t kDescriptor = 12;

// Tags whose objects are dataset data, never read for the fingerprint:
// scientific data, and the compressed, chunked and linked-block storage of
// special elements.
inline constexpr uint16_t kDataTags[] = {702, 40, 61, 20};
inline constexpr uint16_t kNullTag = 1;
inline constexpr uint32_t kNoStorage = 0xFFFFFFFF;

// A special element's tag is its base tag with bit 14 set (below the
// private tags, which have bit 15).
inline uint16_t baseTag(uint16_t tag) { return (tag & 0x8000) == 0 ? static_cast<uint16_t>(tag & ~0x4000) : tag; }

inline uint32_t bigEndian(std::string_view bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

}  // namespace swathnote::store::layout
