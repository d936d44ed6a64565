#include "store/bytes.hpp"

namespace swathnote::store {

void putUint(std::string& out, uint64_t value, int width) {
    char bytes[8];
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    out.append(bytes, static_cast<std::size_t>(width));
}

void putText(std::string& out, std::string_view text) {
    putUint(out, text.size(), 4);
    out += text;
}

bool ByteReader::uint(uint64_t& value, int width) {
    if (width < 1 || width > 8 || bytes_.size() < static_cast<std::size_t>(width)) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes_[static_cast<std::size_t>(i)])) << (8 * i);
    }
    bytes_.remove_prefix(static_cast<std::size_t>(width));
    return true;
}

bool ByteReader::uint32(uint32_t& value) {
    uint64_t wide = 0;
    if (!uint(wide, 4)) return false;
    value = static_cast<uint32_t>(wide);
    return true;
}

bool ByteReader::int32(int32_t& value) {
    uint32_t raw = 0;
    if (!uint32(raw)) return false;
    value = static_cast<int32_t>(raw);
    return true;
}

bool ByteReader::bytes(std::string& value, uint64_t length) {
    if (bytes_.size() < length) return false;
    value.assign(bytes_.substr(0, static_cast<std::size_t>(length)));
    bytes_.remove_prefix(static_cast<std::size_t>(length));
    return true;
}

bool ByteReader::text(std::string& value) {
    uint32_t length = 0;
    return uint32(length) && bytes(value, length);
}

}  // namespace swathnote::store
