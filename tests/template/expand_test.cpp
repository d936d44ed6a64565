#include "template/expand.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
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

namespace swathnote::tmpl {
namespace {

// The passes as first written, replacing each placeholder in the text in
// place: simple to read and slow on long texts. The passes must give what
// it gives, byte for byte and warning for warning.
struct InPlace {
    struct Region {
        std::string name;
        std::size_t end;
    };
    template <class Resolve>
    static bool scan(std::string& text, Resolve resolve) {
        std::vector<Region> open;
        std::size_t from = 0;
        for (std::size_t at; (at = text.find("$(", from)) != std::string::npos;) {
            while (!open.empty() && open.back().end <= at) open.pop_back();
            const std::size_t close = text.find(')', at + 2);
            const std::size_t length = close == std::string::npos ? text.size() - at : close + 1 - at;
            std::string name = close == std::string::npos ? text.substr(at + 2) : text.substr(at + 2, close - at - 2);
            const bool own = std::any_of(open.begin(), open.end(), [&](const Region& r) { return r.name == name; });
            std::optional<std::string> value = resolve(name, own);  // nullopt: skip
            if (!value) {
                from = at + 1;
                continue;
            }
            text.replace(at, length, *value);
            for (Region& region : open) {
                region.end = region.end >= at + length ? region.end - length + value->size() : at + value->size();
            }
            if (!value->empty()) open.push_back({std::move(name), at + value->size()});
            if (text.size() >= TEMPLATE_READ_LIMIT) return false;
            from = at;
        }
        return true;
    }
};

TEST(expand_test, both_passes_give_what_replacing_in_place_gives) {
    // Texts, tokens and attributes from a few pieces, so that placeholders
    // nest, run into one another, name themselves and run to the end.
    const std::vector<std::string> pieces = {"$(a)", "$(b)", "$(ab)", "$(N)", "$(", ")", "$", "(",
                                             "a",    "b",    "N",     " ",    "xyz"};
    std::mt19937 random(20261217);
    const auto some = [&](int most) {
        std::string text;
        const int count = static_cast<int>(random() % static_cast<unsigned>(most));
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        return text;
    };
    int differing = 0;
    for (int round = 0; round < 20000; ++round) {
        TokenTable tokens;
        std::map<std::string, std::string> attributes;
        for (const char* name : {"a", "b", "ab", "N"}) {
            if (random() % 2) tokens[name] = some(6);
            if (random() % 2) attributes[name] = some(6);
        }
        const std::string text = some(40);

        std::string ours = text;
        std::string theirs = text;
        const bool ours_done = expandTokens(ours, tokens);
        const bool theirs_done = InPlace::scan(theirs, [&](const std::string& name, bool own) -> std::optional<std::string> {
            const auto token = own ? tokens.end() : tokens.find(name);
            if (token == tokens.end()) return std::nullopt;
            return token->second;
        });
        std::vector<std::string> our_warnings;
        std::vector<std::string> their_warnings;
        const auto source = [&](const std::string& name) {
            const auto found = attributes.find(name);
            return found == attributes.end() ? std::string() : found->second;
        };
        const bool ours_filled = ours_done && expandAttributes(ours, source, [&](const std::string& name) {
            our_warnings.push_back(name);
        });
        const bool theirs_filled = theirs_done && InPlace::scan(theirs, [&](const std::string& name, bool own) {
            std::string value = own ? std::string() : source(name);
            if (value.empty()) their_warnings.push_back(name);
            return std::optional<std::string>(value);
        });
        if (ours_done != theirs_done || ours_filled != theirs_filled || our_warnings != their_warnings ||
            (ours_filled && ours != theirs)) {
            if (++differing <= 3) ADD_FAILURE() << "text [" << text << "] gives [" << ours << "], in place [" << theirs << "]";
        }
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace swathnote::tmpl
