// Reading a template as text: platform::fromTextMode on the input as a
// file's bytes. The text is what comes before the first 0x1A, less the
// carriage return of every CR LF pair; every line feed there stays.

#include <algorithm>

#include "platform/text_file.hpp"
#include "tests/fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using swathnote::fuzz::check;
    const std::string_view input = swathnote::fuzz::bytesOf(data, size);
    const std::string text = swathnote::platform::fromTextMode(input);

    const std::string_view before_end = input.substr(0, input.find('\x1A'));
    std::size_t pairs = 0;
    for (std::size_t at = 0; (at = before_end.find("\r\n", at)) != std::string_view::npos; at += 2) ++pairs;
    check(text.size() == before_end.size() - pairs, "only the CR of each CR LF is dropped");
    check(text.find('\x1A') == std::string::npos, "the text ends before a 0x1A");
    check(std::count(text.begin(), text.end(), '\n') == std::count(before_end.begin(), before_end.end(), '\n'),
          "every line feed stays");
    return 0;
}
