// Splitting a field list into dataset names: platform::fieldNames on the
// input as the tool reads it (through the text mode) and as it is. There is
// a name for every line feed, and one more for a last line without one; no
// name holds a line feed or a zero byte, and each begins its line.

#include <algorithm>

#include "platform/field_list.hpp"
#include "platform/text_file.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace {

using swathnote::fuzz::check;

void checkNames(std::string_view text) {
    const std::vector<std::string> names = swathnote::platform::fieldNames(text);
    const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    const bool open_last = !text.empty() && text.back() != '\n';
    check(names.size() == feeds + (open_last ? 1 : 0), "one name a line");
    std::size_t line = 0;
    for (const std::string& name : names) {
        check(name.find('\n') == std::string::npos && name.find('\0') == std::string::npos,
              "no name holds a line feed or a zero byte");
        check(text.compare(line, name.size(), name) == 0, "a name begins its line");
        const std::size_t end = text.find('\n', line);
        line = end == std::string_view::npos ? text.size() : end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = swathnote::fuzz::bytesOf(data, size);
    checkNames(swathnote::platform::fromTextMode(input));
    checkNames(input);
    return 0;
}
