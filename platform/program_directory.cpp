#include "platform/program_directory.hpp"

namespace swathnote::platform {

std::string directoryOf(std::string_view path, char separator) {
    const auto last = path.rfind(separator);
    if (last == std::string_view::npos) return {};
    return std::string(path.substr(0, last + 1));
}

}  // namespace swathnote::platform
