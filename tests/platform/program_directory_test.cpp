/*
 * Checks that directoryOf cuts a program's path just after its last separator and gives an empty
 * string where there is none.
 */
#include "platform/program_directory.hpp"

#include <gtest/gtest.h>

namespace swathnote::platform {
namespace {

struct Case {
    const char* label;
    const char* path;
    // Passed in rather than taken from the platform, so one build checks the rules for both kinds
    // of path.
    char separator;
    const char* expected;
};

TEST(program_directory_test, cut_after_the_last_separator_of_the_build) {
    const Case cases[] = {
        {"windows relative", "tools\\swathnote.exe", '\\', "tools\\"},
        {"windows nested", "C:\\sat\\bin\\swathnote.exe", '\\', "C:\\sat\\bin\\"},
        {"windows ignores slashes", "tools/swathnote.exe", '\\', ""},
        {"windows last backslash wins", "a\\b/c\\swathnote", '\\', "a\\b/c\\"},
        {"posix relative", "tools/swathnote", '/', "tools/"},
        {"posix absolute", "/opt/swathnote/bin/swathnote", '/', "/opt/swathnote/bin/"},
        {"posix ignores backslashes", "tools\\swathnote", '/', ""},
        {"posix dot", "./swathnote", '/', "./"},
        {"bare name", "swathnote", '/', ""},
        {"empty", "", '/', ""},
        {"separator only", "/", '/', "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(directoryOf(c.path, c.separator), c.expected);
    }
}

TEST(program_directory_test, long_paths_are_kept_whole) {
    // 601 characters, more than the 260 of Windows' MAX_PATH, so a result cut to a buffer of that
    // size would fail.
    const std::string dir = std::string(600, 'd') + "/";
    EXPECT_EQ(directoryOf(dir + "swathnote", '/'), dir);
}

}  // namespace
}  // namespace swathnote::platform
