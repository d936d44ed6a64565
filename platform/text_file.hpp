#pragma once
// Template files are read as the Windows runtime reads a file opened in text
// mode, on every platform, so that one template set behaves the same wherever
// the tool runs: a carriage return directly followed by a line feed reads as
// the line feed alone, a lone carriage return stays, and a byte 0x1A ends the
// file.

#include <optional>
#include <string>
#include <string_view>

namespace swathnote::platform {

// Applies the text-mode translation to raw file bytes.
std::string fromTextMode(std::string_view raw);

// The whole file, translated; nullopt when it cannot be opened or read.
std::optional<std::string> readTextFile(const std::string& path);

}  // namespace swathnote::platform
