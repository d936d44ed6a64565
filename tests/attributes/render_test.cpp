#include "attributes/render.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace swathnote::attributes {
namespace {

using namespace std::string_literals;

template <class T>
std::string bytesOf(const std::vector<T>& values) {
    std::string bytes(values.size() * sizeof(T), '\0');
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

struct Case {
    const char* label;
    int32_t type;
    std::string bytes;
    int32_t count;
    std::string expected;
};

TEST(render_test, renders_each_supported_type) {
    std::vector<double> eighty(80);
    for (int i = 0; i < 80; ++i) eighty[i] = i;
    std::string first_fifty = "(";
    for (int i = 0; i < 50; ++i) first_fifty += (i ? "," : "") + std::to_string(i) + ".000000";
    first_fifty += ")";

    const Case cases[] = {
        {"characters", DFNT_CHAR8, "ABC", 3, "ABC"},
        {"characters with their zero", DFNT_CHAR8, "ABC\0"s, 4, "ABC"},
        {"unsigned characters", DFNT_UCHAR8, "xyz", 3, "xyz"},
        {"8-bit integers render as characters", DFNT_UINT8, "AB\0C"s, 4, "AB"},
        {"signed 8-bit as characters", DFNT_INT8, "Hi", 2, "Hi"},
        {"no characters", DFNT_CHAR8, "", 0, ""},
        {"float alone", DFNT_FLOAT32, bytesOf<float>({12.5f}), 1, "12.5000"},
        {"float one", DFNT_FLOAT32, bytesOf<float>({1.0f}), 1, "1.0000"},
        {"floats listed", DFNT_FLOAT32, bytesOf<float>({1.5f, -2.25f}), 2, "(1.5000,-2.2500)"},
        {"double alone", DFNT_FLOAT64, bytesOf<double>({-0.5}), 1, "-0.500000"},
        {"large doubles are not cut", DFNT_FLOAT64, bytesOf<double>({1e7}), 1, "10000000.000000"},
        {"first fifty of eighty", DFNT_FLOAT64, bytesOf(eighty), 80, first_fifty},
        {"16-bit list", DFNT_INT16, bytesOf<int16_t>({1, 2, 3}), 3, "(1,2,3)"},
        {"16-bit negative", DFNT_INT16, bytesOf<int16_t>({-32768}), 1, "-32768"},
        {"unsigned 16-bit stays unsigned", DFNT_UINT16, bytesOf<uint16_t>({40000}), 1, "40000"},
        {"32-bit alone", DFNT_INT32, bytesOf<int32_t>({-7}), 1, "-7"},
        {"unsigned 32-bit stays unsigned", DFNT_UINT32, bytesOf<uint32_t>({4294967295u, 1}), 2,
         "(4294967295,1)"},
        {"numbers without values", DFNT_INT32, "", 0, "()"},
        {"unsupported type", DFNT_INT64, bytesOf<int64_t>({5}), 1, ""},
        {"flag bits make a type unsupported", DFNT_INT32 | DFNT_LITEND, bytesOf<int32_t>({5}), 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(renderValues(c.type, c.bytes, c.count), c.expected);
    }
}

TEST(render_test, fifty_wide_values_are_not_truncated) {
    const std::vector<double> values(60, -12345678.0);
    const std::string text = renderValues(DFNT_FLOAT64, bytesOf(values), 60);
    EXPECT_EQ(text.size(), 2 + 50 * std::strlen("-12345678.000000") + 49);
    EXPECT_EQ(text.substr(text.size() - 18), ",-12345678.000000)");
}

TEST(render_test, first_int_value_of_each_integer_type) {
    struct IntCase {
        const char* label;
        int32_t type;
        std::string bytes;
        int32_t count;
        std::optional<int32_t> expected;
    };
    const IntCase cases[] = {
        {"16-bit", DFNT_INT16, bytesOf<int16_t>({203}), 1, 203},
        {"16-bit first of many", DFNT_INT16, bytesOf<int16_t>({-3, 9}), 2, -3},
        {"unsigned 16-bit", DFNT_UINT16, bytesOf<uint16_t>({65535}), 1, 65535},
        {"8-bit sign extended", DFNT_INT8, bytesOf<int8_t>({-2}), 1, -2},
        {"unsigned 8-bit", DFNT_UINT8, bytesOf<uint8_t>({200}), 1, 200},
        {"32-bit", DFNT_INT32, bytesOf<int32_t>({-1}), 1, -1},
        {"unsigned 32-bit that fits", DFNT_UINT32, bytesOf<uint32_t>({2147483647u}), 1, 2147483647},
        {"unsigned 32-bit too large", DFNT_UINT32, bytesOf<uint32_t>({4294967295u}), 1, std::nullopt},
        {"float is no integer", DFNT_FLOAT32, bytesOf<float>({203.0f}), 1, std::nullopt},
        {"characters are no integer", DFNT_CHAR8, "203", 3, std::nullopt},
        {"no values", DFNT_INT32, "", 0, std::nullopt},
        {"unsupported type", DFNT_INT64, bytesOf<int64_t>({5}), 1, std::nullopt},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(firstIntValue(c.type, c.bytes, c.count), c.expected);
    }
}

TEST(render_test, codes_outside_the_table_have_no_size) {
    EXPECT_EQ(numberTypeSize(DFNT_INT64), 0);
    EXPECT_EQ(numberTypeSize(DFNT_NATIVE | DFNT_INT32), 0);
    EXPECT_EQ(numberTypeSize(DFNT_LITEND | DFNT_FLOAT64), 0);
}

}  // namespace
}  // namespace swathnote::attributes

namespace swathnote::attributes {
namespace {

// Numbers render as printf prints them ("%.4f", "%.6f", "%d", "%u"): values
// of every size and sign, halfway cases, the extremes of each type, zeros of
// both signs, infinities and not-a-numbers.
TEST(render_test, numbers_render_as_printf_prints_them) {
    std::mt19937_64 random(20261217);
    std::vector<double> doubles = {0.0, -0.0, 0.5, 1.5, 2.5, 0.125, 0.00005, 0.00015, -0.00005, 1e-7, 123456.0000005,
                                   1e15, 1e22, 1e308, -1e308, 4.9e-324, 2.2250738585072014e-308,
                                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        doubles.push_back(value);
        doubles.push_back(static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) / 10000.0 +
                          static_cast<double>(random() % 2) * 0.00005);
    }
    char buffer[512];
    const auto fixed6 = [&](double value) { return std::string(buffer, std::snprintf(buffer, sizeof buffer, "%.6f", value)); };
    const auto fixed4 = [&](double value) { return std::string(buffer, std::snprintf(buffer, sizeof buffer, "%.4f", value)); };
    const auto signed_ = [&](int value) { return std::string(buffer, std::snprintf(buffer, sizeof buffer, "%d", value)); };
    const auto unsigned_ = [&](unsigned value) { return std::string(buffer, std::snprintf(buffer, sizeof buffer, "%u", value)); };
    int differing = 0;
    for (const double value : doubles) {
        const float single = static_cast<float>(value);
        const std::string as64 = renderValues(DFNT_FLOAT64, bytesOf<double>({value}), 1);
        const std::string as32 = renderValues(DFNT_FLOAT32, bytesOf<float>({single}), 1);
        if (as64 != fixed6(value) || as32 != fixed4(static_cast<double>(single))) {
            if (++differing <= 3) ADD_FAILURE() << as64 << " / " << as32;
        }
    }
    for (const int32_t value : {0, 1, -1, 7, -7, INT32_MAX, INT32_MIN, 1000000}) {
        EXPECT_EQ(renderValues(DFNT_INT32, bytesOf<int32_t>({value}), 1), signed_(value));
    }
    for (const uint32_t value : {0u, 1u, 4294967295u}) {
        EXPECT_EQ(renderValues(DFNT_UINT32, bytesOf<uint32_t>({value}), 1), unsigned_(value));
    }
    for (const int16_t value : {int16_t{0}, int16_t{-32768}, int16_t{32767}}) {
        EXPECT_EQ(renderValues(DFNT_INT16, bytesOf<int16_t>({value}), 1), signed_(static_cast<int>(value)));
    }
    EXPECT_EQ(renderValues(DFNT_UINT16, bytesOf<uint16_t>({65535}), 1), "65535");
    EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace swathnote::attributes
