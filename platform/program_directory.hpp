#pragma once
// Where the tool finds its template files: the directory part of the path it
// was started by, relative paths kept relative.

#include <string>
#include <string_view>

namespace swathnote::platform {

// The only character this build treats as a path separator in its own path:
// the backslash on Windows, the forward slash elsewhere.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// `path` cut after its last `separator`, which stays; empty when the path holds
// none, so that templates are then looked for in the current directory.
std::string directoryOf(std::string_view path, char separator);

// The directory of the program file this process runs, its links resolved,
// ending in a separator: where the programs installed beside it are. Taken
// from the kernel's record of the running file, else from `argv0` resolved;
// empty when neither can be told.
std::string executableDirectory(const char* argv0);

}  // namespace swathnote::platform
