#include "template/tokens.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace swathnote::tmpl {
namespace {

TEST(tokens_test, nine_tokens_from_the_scan_count) {
    TokenTable tokens;
    storeTokens(tokens, 203, kGeoDim1km);
    const TokenTable expected = {
        {"NSCANS", "203"},    {"2NSCANS", "406"},   {"10NSCANS", "2030"},
        {"20NSCANS", "4060"}, {"40NSCANS", "8120"}, {"NFRAMES", "1354"},
        {"2NFRAMES", "2708"}, {"4NFRAMES", "5416"}, {"GEODIM", "271"},
    };
    EXPECT_EQ(tokens, expected);
}

TEST(tokens_test, unknown_scan_count_gives_negative_multiples) {
    TokenTable tokens;
    storeTokens(tokens, -1, kFramesPerScan);
    EXPECT_EQ(tokens["NSCANS"], "-1");
    EXPECT_EQ(tokens["2NSCANS"], "-2");
    EXPECT_EQ(tokens["10NSCANS"], "-10");
    EXPECT_EQ(tokens["20NSCANS"], "-20");
    EXPECT_EQ(tokens["40NSCANS"], "-40");
    EXPECT_EQ(tokens["GEODIM"], "1354");
}

TEST(tokens_test, multiples_wrap_as_32_bit_integers) {
    TokenTable tokens;
    storeTokens(tokens, INT_MAX, kFramesPerScan);
    EXPECT_EQ(tokens["NSCANS"], "2147483647");
    EXPECT_EQ(tokens["2NSCANS"], "-2");
    EXPECT_EQ(tokens["10NSCANS"], "-10");
}

TEST(tokens_test, a_second_fill_overwrites_and_keeps_other_keys) {
    TokenTable tokens{{"OTHER", "x"}};
    storeTokens(tokens, 203, kGeoDim1km);
    storeTokens(tokens, 10, kFramesPerScan);
    EXPECT_EQ(tokens["NSCANS"], "10");
    EXPECT_EQ(tokens["GEODIM"], "1354");
    EXPECT_EQ(tokens["OTHER"], "x");
    EXPECT_EQ(tokens.size(), 10u);
}

TEST(tokens_test, keys_order_by_unsigned_bytes) {
    TokenTable tokens{{"\xC3\xA9", "high"}, {"Z", "ascii"}, {"a", "lower"}};
    std::string order;
    for (const auto& [key, value] : tokens) order += value + ",";
    EXPECT_EQ(order, "ascii,lower,high,");
}

}  // namespace
}  // namespace swathnote::tmpl
