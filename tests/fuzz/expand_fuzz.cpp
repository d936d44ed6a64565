// Filling a template's placeholders, as the tool does with a metadata
// template: tmpl::expandTokens, then tmpl::expandAttributes with an
// attribute source, all taken from the input:
//
//   input  = text { RS entry }          RS = 0x1E, US = 0x1F
//   entry  = 't' name US value          a token
//          | 'a' name US value          an attribute's text
//          | 'n' scans ',' geodim       the built-in tokens (decimal numbers)
//
// Like the tool, the text is cut at its first zero byte and not expanded at
// TEMPLATE_READ_LIMIT bytes or more. Both passes end (libFuzzer's timeout
// says when one does not), a pass that reports success has stayed below the
// limit, and with the built-in tokens alone no placeholder naming one is
// left after the first pass.

#include <charconv>
#include <map>

#include "template/expand.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace {

using swathnote::fuzz::check;
using swathnote::tmpl::TEMPLATE_READ_LIMIT;

constexpr char kRecord = '\x1E';
constexpr char kUnit = '\x1F';

struct Input {
    std::string text;
    swathnote::tmpl::TokenTable tokens;
    std::map<std::string, std::string> attributes;
    bool built_in_only = true;
};

int32_t number(std::string_view digits) {
    int32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

Input parse(std::string_view bytes) {
    Input input;
    const std::size_t end = bytes.find(kRecord);
    const std::string_view text = bytes.substr(0, end);
    input.text.assign(text.substr(0, text.find('\0')));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    while (!bytes.empty()) {
        const std::size_t next = bytes.find(kRecord);
        const std::string_view entry = bytes.substr(0, next);
        bytes.remove_prefix(next == std::string_view::npos ? bytes.size() : next + 1);
        if (entry.empty()) continue;
        const std::string_view body = entry.substr(1);
        const std::size_t unit = body.find(kUnit);
        const std::string name(body.substr(0, unit));
        const std::string value(unit == std::string_view::npos ? std::string_view() : body.substr(unit + 1));
        if (entry[0] == 't') {
            input.tokens[name] = value;
            input.built_in_only = false;
        } else if (entry[0] == 'a') {
            input.attributes[name] = value;
        } else if (entry[0] == 'n') {
            const std::size_t comma = body.find(',');
            swathnote::tmpl::storeTokens(input.tokens, number(body.substr(0, comma)),
                                         comma == std::string_view::npos ? 0 : number(body.substr(comma + 1)));
        }
    }
    return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input = parse(swathnote::fuzz::bytesOf(data, size));
    std::string& text = input.text;
    if (text.size() >= TEMPLATE_READ_LIMIT) return 0;

    if (!swathnote::tmpl::expandTokens(text, input.tokens)) return 0;
    check(text.size() < TEMPLATE_READ_LIMIT, "the token pass stays below the limit");
    if (input.built_in_only) {
        for (const auto& [name, value] : input.tokens) {
            check(text.find("$(" + name + ")") == std::string::npos, "no built-in token is left");
        }
    }

    std::size_t unresolved = 0;
    const bool expanded = swathnote::tmpl::expandAttributes(
        text,
        [&input](const std::string& name) {
            const auto found = input.attributes.find(name);
            return found == input.attributes.end() ? std::string() : found->second;
        },
        [&unresolved](const std::string&) { ++unresolved; });
    if (expanded) check(text.size() < TEMPLATE_READ_LIMIT, "the attribute pass stays below the limit");
    return 0;
}
