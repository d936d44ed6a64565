#pragma once

#include <string>

#include "update/manifest.hpp"

namespace swathnote::update {

// Reopens the stored product read-only and checks it against what the run
// recorded: every attribute holds exactly its text, every swath vgroup holds
// its members, and every dataset and global attribute that was there before
// is still there by name.
bool verifyStore(const std::string& path, const Manifest& manifest);

}  // namespace swathnote::update
