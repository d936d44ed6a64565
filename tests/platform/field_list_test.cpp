/*
 * Checks how fieldNames splits a list into names at line feeds, with the edge cases in one table:
 * empty lines, a missing final line feed, and zero bytes that cut a name short.
 */
#include "platform/field_list.hpp"

#include <gtest/gtest.h>

namespace swathnote::platform {
namespace {

using namespace std::string_literals;
using Names = std::vector<std::string>;

TEST(field_list_test, one_name_a_line) {
    struct Case {
        const char* label;
        // A std::string, as a char pointer would lose what follows a zero byte. "A\0\n\0\nB"s
        // keeps its six bytes and gives three names.
        std::string text;
        Names expected;
    };
    const Case cases[] = {
        {"empty list", "", {}},
        {"final line feed ends the last name", "A\nB\n", {"A", "B"}},
        {"last line without line feed", "A\nB", {"A", "B"}},
        {"a lone line feed is one empty name", "\n", {""}},
        {"empty lines are empty names", "A\n\n\nB\n", {"A", "", "", "B"}},
        {"text after the final line feed only when there is some", "A\n\n", {"A", ""}},
        {"carriage returns and blanks belong to the name", " A\r\nB \n", {" A\r", "B "}},
        {"a zero byte ends its line's name", "A\0junk\nB\n"s, {"A", "B"}},
        {"a zero byte first gives an empty name", "\0A\nB"s, {"", "B"}},
        {"a zero byte does not end the list", "A\0\n\0\nB"s, {"A", "", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(fieldNames(c.text), c.expected);
    }
}

}  // namespace
}  // namespace swathnote::platform
