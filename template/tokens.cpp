#include "template/tokens.hpp"

namespace swathnote::tmpl {

namespace {

std::string decimal(int64_t value) {
    // Two's-complement wrap, as the counts are 32-bit signed quantities.
    return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

}  // namespace

void storeTokens(TokenTable& tokens, int32_t scans, int32_t geodim) {
    const int64_t n = scans;
    tokens["NSCANS"] = decimal(n);
    tokens["2NSCANS"] = decimal(2 * n);
    tokens["10NSCANS"] = decimal(10 * n);
    tokens["20NSCANS"] = decimal(20 * n);
    tokens["40NSCANS"] = decimal(40 * n);
    tokens["NFRAMES"] = decimal(kFramesPerScan);
    tokens["2NFRAMES"] = decimal(2 * kFramesPerScan);
    tokens["4NFRAMES"] = decimal(4 * kFramesPerScan);
    tokens["GEODIM"] = decimal(geodim);
}

bool holdsScanToken(std::string_view text) {
    for (const char* token : kScanTokens) {
        if (text.find("$(" + std::string(token) + ")") != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace swathnote::tmpl
