/*
 * Finds directories by cutting paths after their last separator; for the program's own,
 * /proc/self/exe is tried before argv0.
 */
#include "platform/program_directory.hpp"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace swathnote::platform {

std::string directoryOf(std::string_view path, char separator) {
    const auto last = path.rfind(separator);
    if (last == std::string_view::npos) return {};
    return std::string(path.substr(0, last + 1));
}

std::string executableDirectory(const char* argv0) {
    char running[PATH_MAX];
    // readlink writes no terminating zero, so the view below is bounded by its result.
    const ssize_t length = readlink("/proc/self/exe", running, sizeof running - 1);
    if (length > 0) return directoryOf(std::string_view(running, static_cast<size_t>(length)), kPathSeparator);
    if (argv0 == nullptr) return {};
    // Given a null buffer, realpath allocates the result, freed below once directoryOf has copied
    // from it.
    char* resolved = realpath(argv0, nullptr);
    if (resolved == nullptr) return {};
    std::string directory = directoryOf(resolved, kPathSeparator);
    std::free(resolved);
    return directory;
}

}  // namespace swathnote::platform
