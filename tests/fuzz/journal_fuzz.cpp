// Decoding a journal, as a run does with the one an earlier run left:
// store::decodeJournal on the input as it is, and on the input sealed into a
// journal by store::encodeJournal, whose checksum then holds, so that
// mutations reach the fields behind it. For the sealing the input gives the
// fields in the order they are written, the tail and then each saved range as
// its offset, its stated length and a 2-byte count of its bytes: a stated
// length that is not the count makes a journal that the tool never writes,
// and its checksum still holds.
//
// What decodes encodes to a journal that decodes to the same bytes again, and
// the checks a recovery makes of it before anything else (its ranges, where
// its objects end, the regions it would fingerprint) take its saved bytes as
// they come; a journal as the tool writes it decodes to exactly itself, and
// neither one cut short nor one with a byte altered decodes.

#include <algorithm>
#include <string>

#include "store/journal.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace {

using swathnote::fuzz::check;
using swathnote::fuzz::take;
using swathnote::store::decodeJournal;
using swathnote::store::encodeJournal;
using swathnote::store::Journal;
using swathnote::store::SavedRange;

void checkReencoded(const Journal& journal) {
    const bool sound = swathnote::store::savesIndexAndTail(journal);
    for (const auto& region : swathnote::store::stableRegions(journal.saved, journal.length)) {
        check(!sound || region.offset + region.length <= journal.length,
              "a stable region of a sound journal lies inside its length");
    }
    check(!sound || swathnote::store::objectsEnd(journal.saved) >= journal.tail.range.offset,
          "a sound journal's tail begins where its objects end, or at its length");
    const std::string again = encodeJournal(journal);
    const auto decoded = decodeJournal(again);
    check(decoded.has_value(), "a decoded journal encodes to one that decodes");
    check(encodeJournal(*decoded) == again, "a decoded journal encodes to the same bytes again");
}

// The input as journal fields; `whole` tells whether every stated length is
// the count of its bytes.
Journal fieldsOf(std::string_view input, bool& whole) {
    Journal journal;
    journal.file.inode = take(input, 8);
    journal.file.birth_ns = take(input, 8);
    journal.file.generation = take(input, 8);
    journal.length = take(input, 8);
    journal.fingerprint = take(input, 8);
    whole = true;
    const auto range = [&] {
        SavedRange saved;
        saved.range.offset = take(input, 8);
        saved.range.length = static_cast<uint32_t>(take(input, 4));
        const uint64_t stated = take(input, 2);
        const std::size_t count = std::min<std::size_t>(stated, input.size());
        saved.bytes.assign(input.substr(0, count));
        input.remove_prefix(count);
        whole = whole && saved.range.length == saved.bytes.size();
        return saved;
    };
    journal.tail = range();
    while (!input.empty()) journal.saved.push_back(range());
    return journal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = swathnote::fuzz::bytesOf(data, size);
    if (const auto journal = decodeJournal(input)) checkReencoded(*journal);

    bool whole = true;
    const std::string sealed = encodeJournal(fieldsOf(input, whole));
    const auto decoded = decodeJournal(sealed);
    if (decoded) checkReencoded(*decoded);
    if (!whole) return 0;

    check(decoded && encodeJournal(*decoded) == sealed, "a journal as the tool writes it decodes to itself");
    // Where to cut and alter: a position the input's first bytes choose.
    std::string_view front = input;
    const std::size_t at = static_cast<std::size_t>(take(front, 8) % sealed.size());
    for (const std::size_t cut : {sealed.size() - 1, sealed.size() / 2, at}) {
        check(!decodeJournal(std::string_view(sealed).substr(0, cut)), "a journal cut short does not decode");
    }
    std::string altered = sealed;
    altered[at] = static_cast<char>(altered[at] ^ (1 + size % 255));
    check(!decodeJournal(altered), "a journal with a byte altered does not decode");
    return 0;
}
