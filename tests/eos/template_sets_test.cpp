// The Terra and Aqua template sets: Aqua's core and archive metadata are
// Terra's with Aqua's values put in, value for value, and nothing else, so an
// edit of one set that forgets the other shows here; the swath templates are
// kept once, in templates/, and the build copies them beside the Aqua entry
// point.

#include "tests/eos/swath_products.hpp"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

namespace swathnote::testing {
namespace {

// A quoted value of a Terra template and what the Aqua template holds in its
// place (templates/README.md lists them side by side).
struct Substitution {
    std::string terra;
    std::string aqua;
};

std::string q(const std::string& text) { return "\"" + text + "\""; }

std::vector<Substitution> substitutions(int kind, const std::string& word) {
    if (word == "ArchiveMetadata") return {{"\"MODIS/Terra ", "\"MODIS/Aqua "}};  // LONGNAME
    std::vector<Substitution> list = {{q(ecsShortName(kind, kTerra)), q(ecsShortName(kind, kAqua))},
                                      {q(kTerra.name), q(kAqua.name)}};
    if (kind == fixture::kMod03)
        list.push_back({q("10.5067/MODIS/MOD03.061"), q("10.5067/MODIS/MYD03.061")});
    return list;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// "" when the texts are equal, else their first differing line.
std::string firstDifference(const std::string& expected, const std::string& actual) {
    if (expected == actual) return "";
    std::size_t line = 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i < expected.size() && i < actual.size() && expected[i] == actual[i]; ++i) {
        if (expected[i] == '\n') {
            ++line;
            start = i + 1;
        }
    }
    const auto lineOf = [start](const std::string& text) { return text.substr(start, text.find('\n', start) - start); };
    return "line " + std::to_string(line) + ": expected [" + lineOf(expected) + "], found [" + lineOf(actual) + "]";
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool isMetadata(const std::string& file) {
    return file.find(".CoreMetadata") != std::string::npos || file.find(".ArchiveMetadata") != std::string::npos;
}

TEST(TemplateSetsTest, aqua_metadata_is_terra_metadata_with_the_listed_values_replaced) {
    for (int kind : kAllKinds) {
        for (const std::string word : {"CoreMetadata", "ArchiveMetadata"}) {
            const std::string file = std::string(shortName(kind)) + "." + word;
            SCOPED_TRACE(file);
            std::string text = readFile(std::string(SWATHNOTE_TEMPLATE_DIR) + "/" + file);
            const std::string aqua = readFile(std::string(SWATHNOTE_AQUA_TEMPLATE_DIR) + "/" + file);
            ASSERT_FALSE(text.empty());
            ASSERT_FALSE(aqua.empty());
            for (const Substitution& s : substitutions(kind, word)) {
                SCOPED_TRACE(s.terra);
                // Each value once in each set: a value renamed in one set only
                // fails here, not just in the comparison below.
                EXPECT_EQ(occurrences(text, s.terra), 1u);
                EXPECT_EQ(occurrences(aqua, s.aqua), 1u);
                const std::size_t at = text.find(s.terra);
                if (at != std::string::npos) text.replace(at, s.terra.size(), s.aqua);
            }
            EXPECT_EQ(firstDifference(text, aqua), "");
        }
    }
}

TEST(TemplateSetsTest, aqua_directory_holds_only_the_metadata_that_differs) {
    std::vector<std::string> expected;
    for (int kind : kAllKinds)
        for (const std::string& file : shippedTemplates(kind))
            if (isMetadata(file)) expected.push_back(file);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesIn(SWATHNOTE_AQUA_TEMPLATE_DIR), expected);
}

TEST(TemplateSetsTest, build_puts_the_aqua_set_and_the_shared_templates_beside_the_aqua_entry) {
    const std::string entry = SWATHNOTE_AQUA_ENTRY;
    const std::string dir = entry.substr(0, entry.rfind('/') + 1);
    // A relative link, so that it stays right wherever the tree is copied or installed.
    char target[PATH_MAX] = {};
    ASSERT_GT(readlink(entry.c_str(), target, sizeof target - 1), 0) << entry << " is not a symbolic link";
    EXPECT_STREQ(target, "../swathnote");
    char* resolved = realpath(entry.c_str(), nullptr);
    char* binary = realpath(SWATHNOTE_BINARY, nullptr);
    ASSERT_NE(resolved, nullptr);
    ASSERT_NE(binary, nullptr);
    EXPECT_STREQ(resolved, binary);
    free(resolved);
    free(binary);

    for (int kind : kAllKinds) {
        for (const std::string& file : shippedTemplates(kind)) {
            SCOPED_TRACE(file);
            const std::string source =
                std::string(isMetadata(file) ? SWATHNOTE_AQUA_TEMPLATE_DIR : SWATHNOTE_TEMPLATE_DIR) + "/" + file;
            const std::string built = readFile(dir + file);
            EXPECT_FALSE(built.empty());
            EXPECT_EQ(firstDifference(readFile(source), built), "");
        }
    }
}

}  // namespace
}  // namespace swathnote::testing
