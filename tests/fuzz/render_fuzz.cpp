// Rendering an attribute's values as text for a placeholder, and reading its
// first value as a count: attributes::renderValues and firstIntValue on a
// number type, a value count and the values' bytes, as the library gives
// them, taken from the input:
//
//   input = type (4 bytes, little-endian) count (4 bytes) values
//
// Character types give their bytes up to a zero byte; a number type gives
// one value, or a parenthesised list of at most MAX_LISTED_VALUES; a single
// integer renders as the value firstIntValue reads.

#include <algorithm>
#include <string>

#include "attributes/render.hpp"
#include "tests/fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace swathnote::attributes;
    using swathnote::fuzz::check;
    std::string_view input = swathnote::fuzz::bytesOf(data, size);
    const auto type = static_cast<int32_t>(swathnote::fuzz::take(input, 4));
    const auto count = static_cast<int32_t>(swathnote::fuzz::take(input, 4));

    const std::string text = renderValues(type, input, count);
    const std::optional<int32_t> first = firstIntValue(type, input, count);
    const int width = numberTypeSize(type);
    const bool enough = width > 0 && count >= 0 && input.size() / static_cast<std::size_t>(width) >= static_cast<std::size_t>(count);
    if (!enough) {
        check(text.empty(), "values that are not all there render as nothing");
        return 0;
    }
    switch (type) {
        case DFNT_CHAR8:
        case DFNT_UCHAR8:
        case DFNT_INT8:
        case DFNT_UINT8:
            check(text.size() <= static_cast<std::size_t>(count) && text.find('\0') == std::string::npos &&
                      input.compare(0, text.size(), text) == 0,
                  "characters render as their bytes up to a zero byte");
            return 0;
        default:
            break;
    }
    if (count != 1) {
        const auto commas = static_cast<int32_t>(std::count(text.begin(), text.end(), ','));
        check(text.front() == '(' && text.back() == ')', "a list is parenthesised");
        check(commas == std::max(0, std::min(count, MAX_LISTED_VALUES) - 1), "a list holds at most the listed values");
    } else if (first) {
        check(text == std::to_string(*first), "a single integer renders as its value");
    }
    return 0;
}
