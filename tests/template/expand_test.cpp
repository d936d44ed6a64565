#include "template/expand.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace swathnote::tmpl {
namespace {

using namespace std::string_literals;

TokenTable tokens203() {
    TokenTable tokens;
    storeTokens(tokens, 203, kGeoDim1km);
    return tokens;
}

struct TokenCase {
    const char* label;
    std::string text;
    std::string expected;
};

TEST(expand_test, first_pass_fills_tokens_only) {
    const TokenCase cases[] = {
        {"scan count", "LINES=$(NSCANS)", "LINES=203"},
        {"multiple", "X=$(10NSCANS)", "X=2030"},
        {"geodim of 1 km", "G=$(GEODIM)", "G=271"},
        {"adjacent", "$(NSCANS)$(NSCANS)", "203203"},
        {"text begins with a placeholder", "$(NFRAMES)x", "1354x"},
        {"unknown left as written", "A=$(NoSuchThing);", "A=$(NoSuchThing);"},
        {"case matters", "$(nscans)", "$(nscans)"},
        {"empty name is no token", "$()", "$()"},
        {"unclosed inner token", "X=$(A$(NSCANS)", "X=$(A203"},
        {"unclosed rest that is a token", "x $(NSCANS", "x 203"},
        {"unclosed rest that is more", "x $(NSCANS y", "x $(NSCANS y"},
        {"name with blanks", "$(Number of Scans)", "$(Number of Scans)"},
        {"lone dollar", "cost $5 (approx)", "cost $5 (approx)"},
        {"no placeholder", "GROUP=SwathStructure\n", "GROUP=SwathStructure\n"},
        {"token inside unknown name", "$(A$(NSCANS))", "$(A203)"},
    };
    const TokenTable tokens = tokens203();
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = c.text;
        EXPECT_TRUE(expandTokens(text, tokens));
        EXPECT_EQ(text, c.expected);
    }
}

TEST(expand_test, a_token_is_not_filled_inside_its_own_text) {
    const TokenTable tokens = {{"SELF", "$(SELF)"}, {"GROW", "x$(GROW)"}, {"PING", "<$(PONG)"},
                               {"PONG", "$(PING)>"}, {"OUTER", "[$(INNER)]"}, {"INNER", "i"}};
    const TokenCase cases[] = {
        {"names itself", "$(SELF)", "$(SELF)"},
        {"names itself among more text", "a$(GROW)b", "ax$(GROW)b"},
        {"cycle through another", "$(PING)", "<$(PING)>"},
        {"names another, filled in turn", "$(OUTER)$(OUTER)", "[i][i]"},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = c.text;
        EXPECT_TRUE(expandTokens(text, tokens));
        EXPECT_EQ(text, c.expected);
    }
}

struct AttributeCase {
    const char* label;
    std::string text;
    std::string expected;
    std::vector<std::string> warnings;
};

TEST(expand_test, second_pass_fills_attributes_and_removes_the_rest) {
    const std::map<std::string, std::string> attributes = {
        {"Number of Scans", "203"},
        {"A", "alpha"},
        {"Outer", "[$(A)]"},
        {"Loop", "x$(Loop)"},
        {"Ping", "p$(Pong)"},
        {"Pong", "q$(Ping)"},
        {"Twice", "$(A)$(A)"},
        {"Opener", "$(A"},
        {"A203", "found"},
    };
    const AttributeCase cases[] = {
        {"attribute with blanks", "N=$(Number of Scans)", "N=203", {}},
        {"unknown removed with a warning", "A=$(NoSuchThing);", "A=;", {"NoSuchThing"}},
        {"empty name", "a$()b", "ab", {""}},
        {"text begins with a placeholder", "$(A)!", "alpha!", {}},
        {"placeholder right after a removed one", "$(Nope)$(A)", "alpha", {"Nope"}},
        {"two removed in a row", "$(X)$(Y)z", "z", {"X", "Y"}},
        {"nested attribute", "v=$(Outer)", "v=[alpha]", {}},
        {"direct cycle", "v=$(Loop);", "v=x;", {"Loop"}},
        {"cycle through another", "v=$(Ping);", "v=pq;", {"Ping"}},
        {"same name twice is no cycle", "$(Twice)", "alphaalpha", {}},
        {"unclosed runs to the end", "X=$(A203", "X=found", {}},
        {"unclosed unknown cuts the text", "keep X=$(B203 tail", "keep X=", {"B203 tail"}},
        {"unclosed inserted text takes what follows", "$(Opener) more)", "", {"A more"}},
        {"no placeholder", "plain\r\ntext", "plain\r\ntext", {}},
        {"name with a line break", "$(a\nb)", "", {"a\nb"}},
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> warnings;
        std::string text = c.text;
        EXPECT_TRUE(expandAttributes(
            text,
            [&](const std::string& name) {
                const auto found = attributes.find(name);
                return found == attributes.end() ? std::string() : found->second;
            },
            [&](const std::string& name) { warnings.push_back(name); }));
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST(expand_test, tokens_shadow_attributes_of_the_same_name) {
    std::string text = "n=$(NSCANS) m=$(Number of Scans)";
    ASSERT_TRUE(expandTokens(text, tokens203()));
    ASSERT_TRUE(expandAttributes(
        text,
        [](const std::string& name) { return name == "NSCANS" ? "wrong" : name == "Number of Scans" ? "7" : ""; },
        [](const std::string&) { ADD_FAILURE() << "no warning expected"; }));
    EXPECT_EQ(text, "n=203 m=7");
}

TEST(expand_test, growth_to_the_limit_stops_the_expansion) {
    // Each level doubles the text: 2^20 copies cannot fit the limit.
    std::map<std::string, std::string> attributes;
    for (int level = 0; level < 20; ++level) {
        const std::string next = "L" + std::to_string(level + 1);
        attributes["L" + std::to_string(level)] = "$(" + next + ")$(" + next + ")";
    }
    attributes["L20"] = "xx";
    std::string text = "$(L0)";
    const bool complete = expandAttributes(
        text,
        [&](const std::string& name) {
            const auto found = attributes.find(name);
            return found == attributes.end() ? std::string() : found->second;
        },
        [](const std::string&) {});
    EXPECT_FALSE(complete);
    EXPECT_GE(text.size(), TEMPLATE_READ_LIMIT);
}

TEST(expand_test, growth_by_tokens_stops_at_the_limit_too) {
    TokenTable tokens{{"BIG", std::string(1000, 'x')}};
    std::string text;
    for (int i = 0; i < 100; ++i) text += "$(BIG)";
    EXPECT_FALSE(expandTokens(text, tokens));
}

TEST(expand_test, zero_bytes_are_plain_bytes) {
    std::string text = "a\0$(NSCANS)"s;
    ASSERT_TRUE(expandTokens(text, tokens203()));
    EXPECT_EQ(text, "a\0" "203"s);
}

}  // namespace
}  // namespace swathnote::tmpl
