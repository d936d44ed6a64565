#pragma once
// Attribute values as the tool uses them: a scan count as one integer, and any
// supported number type as text for the placeholders of a template. These
// work on the bytes of the values, in native order, so they need no file.

#include <hntdefs.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace swathnote::attributes {

// The most values that are rendered from one numeric attribute.
inline constexpr int32_t MAX_LISTED_VALUES = 50;

// Size in bytes of a supported HDF number type, 0 for any other code, a
// supported code with flag bits added included.
int numberTypeSize(int32_t type);

// The first value as a 32-bit signed integer, for the integer types only;
// nullopt for any other type, for no values, and for an unsigned 32-bit value
// that a signed one cannot hold.
std::optional<int32_t> firstIntValue(int32_t type, std::string_view bytes, int32_t count);

// The values as text. Character and 8-bit types give their bytes up to the
// first zero byte; numeric types give one value alone, or a parenthesised,
// comma-separated list of at most MAX_LISTED_VALUES values ("()" for none);
// unsigned types render unsigned. Unsupported types give the empty string.
std::string renderValues(int32_t type, std::string_view bytes, int32_t count);

}  // namespace swathnote::attributes
