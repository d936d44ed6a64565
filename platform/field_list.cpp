/*
 * Cuts a view of the text line by line, copying only the names.
 */
#include "platform/field_list.hpp"

namespace swathnote::platform {

std::vector<std::string> fieldNames(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        names.emplace_back(line.substr(0, line.find('\0')));
        // Without this stop, npos + 1 would wrap to 0 and the loop never end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return names;
}

}  // namespace swathnote::platform
