// Decoding the report a child sends up its pipe after the store:
// update::decodeManifest on the input. Every field has one encoding and
// nothing may follow the last, so what decodes encodes to exactly the input.

#include "tests/fuzz/fuzz.hpp"
#include "update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = swathnote::fuzz::bytesOf(data, size);
    if (const auto manifest = swathnote::update::decodeManifest(input)) {
        swathnote::fuzz::check(swathnote::update::encodeManifest(*manifest) == input,
                               "a decoded manifest encodes to its own bytes");
    }
    return 0;
}
