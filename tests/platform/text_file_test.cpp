/*
 * Checks the text-mode translation on strings in memory, then through real files, including paths
 * that cannot be read.
 */
#include "platform/text_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace swathnote::platform {
namespace {

using namespace std::string_literals;

struct Case {
    const char* label;
    std::string raw;
    std::string expected;
};

TEST(text_file_test, reads_as_the_windows_text_mode_does) {
    // Literals are split after \x1A because a hex escape takes in the hex digits that follow it,
    // here the c and d.
    const Case cases[] = {
        {"crlf becomes lf", "a\r\nb\r\n", "a\nb\n"},
        {"lone cr stays", "a\rb\r", "a\rb\r"},
        {"cr cr lf keeps the first cr", "a\r\r\nb", "a\r\nb"},
        {"lf alone stays", "a\nb", "a\nb"},
        {"0x1a ends the file", "ab\x1A" "cd", "ab"},
        {"0x1a first gives nothing", "\x1A" "abc", ""},
        {"cr before 0x1a stays", "a\r\x1A\n", "a\r"},
        {"zero bytes are kept for the caller", "a\0b"s, "a\0b"s},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(fromTextMode(c.raw), c.expected);
    }
}

TEST(text_file_test, reads_a_whole_file_through_the_translation) {
    const std::string path = ::testing::TempDir() + "text_file_test.txt";
    std::string raw;
    for (int i = 0; i < 50000; ++i) raw += "line\r\n";  // larger than one read chunk
    // Binary mode keeps the CR LF pairs as written. The temporary stream closes at the end of this
    // statement, so the file is complete before it is read.
    std::ofstream(path, std::ios::binary) << raw;

    const auto text = readTextFile(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), 50000u * 5);
    EXPECT_EQ(text->substr(0, 10), "line\nline\n");
}

TEST(text_file_test, missing_file_or_directory_gives_nothing) {
    EXPECT_FALSE(readTextFile(::testing::TempDir() + "no-such-file.txt").has_value());
    // On Linux a directory can be opened for reading and fails at the read, so checking the open
    // alone is not enough.
    EXPECT_FALSE(readTextFile(::testing::TempDir()).has_value());
}

}  // namespace
}  // namespace swathnote::platform
