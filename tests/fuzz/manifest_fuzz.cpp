// Decoding what the worker sends up its pipe, which a worker a hostile file
// took over could write as it pleases: the report after a store
// (update::decodeManifest) and the inspection of --check
// (update::decodeInspection), both on the input; and what the tool sends
// the worker with the store word, the bytes the journal holds
// (store::decodeWritable). Every field has one encoding and nothing may
// follow the last, so what decodes encodes to exactly the input.

#include "store/journal_format.hpp"
#include "tests/fuzz/fuzz.hpp"
#include "update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = swathnote::fuzz::bytesOf(data, size);
    if (const auto manifest = swathnote::update::decodeManifest(input)) {
        swathnote::fuzz::check(swathnote::update::encodeManifest(*manifest) == input,
                               "a decoded manifest encodes to its own bytes");
    }
    if (const auto inspection = swathnote::update::decodeInspection(input)) {
        swathnote::fuzz::check(swathnote::update::encodeInspection(*inspection) == input,
                               "a decoded inspection encodes to its own bytes");
    }
    size_t used = 0;
    if (const auto writable = swathnote::store::decodeWritable(input, used)) {
        swathnote::fuzz::check(used <= input.size() && swathnote::store::encodeWritable(*writable) == input.substr(0, used),
                               "decoded writable bytes encode to the bytes used");
    }
    return 0;
}
