#pragma once
// Whole reads and writes on file descriptors, through interrupted and short
// calls.

#include <string>
#include <string_view>

namespace swathnote::store {

// False when not every byte could be written.
bool writeAll(int fd, std::string_view bytes);

// Everything up to the end; false when a read fails.
bool readAll(int fd, std::string& bytes);

}  // namespace swathnote::store
