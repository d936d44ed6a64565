#pragma once
// The built-in tokens of the templates: the scan count and its multiples, the
// frame counts and the cross-track size of the geolocation fields.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace swathnote::tmpl {

// Token name to token text. std::less<> on std::string orders keys by their
// bytes taken as unsigned values and matches only equal bytes and length.
using TokenTable = std::map<std::string, std::string, std::less<>>;

inline constexpr int32_t kFramesPerScan = 1354;
inline constexpr int32_t kGeoDim1km = 271;

// Stores (or overwrites) the nine tokens for a product with `scans` scans
// whose geolocation fields are `geodim` samples across. The multiples wrap as
// 32-bit signed integers.
void storeTokens(TokenTable& tokens, int32_t scans, int32_t geodim);

// The tokens whose values follow from the scan count.
inline constexpr const char* kScanTokens[] = {"NSCANS", "2NSCANS", "10NSCANS", "20NSCANS", "40NSCANS"};

// Whether `text` holds a placeholder of one of them.
bool holdsScanToken(std::string_view text);

}  // namespace swathnote::tmpl
