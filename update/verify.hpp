#pragma once

#include <cstdint>
#include <string>

#include "update/manifest.hpp"

namespace swathnote::update {

// Reads the stored product back from the file and checks it against what the
// run recorded: every attribute holds exactly its text, every swath vgroup
// holds its members, and every dataset and global attribute that was there
// before is still there by name. `former_length` is the product's length
// before the store: what lies from there on is what the store wrote.
//
// The file is first read object by object with no library in between: the
// index, every vgroup and vdata header, and the values the store wrote, each
// of which must be whole as this library writes it. Only a file that passes
// all of that, and holds everything recorded, is taken as stored at once;
// anything else (a lost or torn write, or a structure this reading does not
// know) is then read again through a fresh open of the library, which has
// the last word.
bool verifyStore(const std::string& path, const Manifest& manifest, uint64_t former_length);

}  // namespace swathnote::update
