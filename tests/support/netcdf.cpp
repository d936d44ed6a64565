#include "tests/support/netcdf.hpp"

#include <cstdint>

namespace swathnote::testing {

namespace {

void bigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void name(std::string& out, const std::string& text) {
    bigEndian(out, static_cast<uint32_t>(text.size()));
    out += text;
    out.append((4 - text.size() % 4) % 4, '\0');
}

constexpr uint32_t kDimensionTag = 0x0A;
constexpr uint32_t kVariableTag = 0x0B;
constexpr uint32_t kShort = 3;

}  // namespace

std::string netcdf3File(const std::string& variable) {
    std::string out("CDF\x01", 4);
    bigEndian(out, 0);  // records
    if (variable.empty()) {
        out.append(24, '\0');  // no dimensions, attributes or variables
        return out;
    }
    bigEndian(out, kDimensionTag);
    bigEndian(out, 1);
    name(out, "x");
    bigEndian(out, 2);
    out.append(8, '\0');  // no global attributes
    bigEndian(out, kVariableTag);
    bigEndian(out, 1);
    name(out, variable);
    bigEndian(out, 1);  // one dimension: "x"
    bigEndian(out, 0);
    out.append(8, '\0');  // no variable attributes
    bigEndian(out, kShort);
    bigEndian(out, 4);  // two shorts
    bigEndian(out, static_cast<uint32_t>(out.size() + 4));  // data right after the header
    bigEndian(out, 0x00070008);
    return out;
}

}  // namespace swathnote::testing
