#include "attributes/render.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

namespace swathnote::attributes {

namespace {

template <class T>
T valueAt(std::string_view bytes, std::size_t index) {
    T value;
    std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
}

// One value appended as printf prints it: an integer as "%d" or "%u", a
// floating-point number as "%.Nf" (std::to_chars gives exactly printf's
// text in the C locale, and costs a fraction of it). Every value fits the
// buffer: the widest, a double of 1e308 with six decimals, takes 316 bytes.
template <class T>
void appendInteger(std::string& text, T value) {
    char buffer[16];
    const auto printed = std::to_chars(std::begin(buffer), std::end(buffer), value);
    text.append(buffer, printed.ptr);
}

void appendFixed(std::string& text, double value, int decimals) {
    char buffer[512];
    const auto printed = std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::fixed, decimals);
    text.append(buffer, printed.ptr);
}

// One value alone, or "(v1,v2,...)" for any other count; `print` appends one.
template <class T, class Print>
std::string renderNumbers(std::string_view bytes, int32_t count, Print print) {
    std::string text;
    if (count == 1) {
        print(text, valueAt<T>(bytes, 0));
        return text;
    }
    const auto listed = static_cast<std::size_t>(std::min(count, MAX_LISTED_VALUES));
    text.push_back('(');
    for (std::size_t i = 0; i < listed; ++i) {
        if (i > 0) text.push_back(',');
        print(text, valueAt<T>(bytes, i));
    }
    text.push_back(')');
    return text;
}

}  // namespace

int numberTypeSize(int32_t type) {
    switch (type) {
        case DFNT_UCHAR8:
        case DFNT_CHAR8:
        case DFNT_INT8:
        case DFNT_UINT8:
            return 1;
        case DFNT_INT16:
        case DFNT_UINT16:
            return 2;
        case DFNT_FLOAT32:
        case DFNT_INT32:
        case DFNT_UINT32:
            return 4;
        case DFNT_FLOAT64:
            return 8;
        default:
            return 0;
    }
}

std::optional<int32_t> firstIntValue(int32_t type, std::string_view bytes, int32_t count) {
    const int size = numberTypeSize(type);
    if (count < 1 || size == 0 || bytes.size() < static_cast<std::size_t>(size)) return std::nullopt;
    switch (type) {
        case DFNT_INT8:
            return valueAt<int8_t>(bytes, 0);
        case DFNT_UINT8:
            return valueAt<uint8_t>(bytes, 0);
        case DFNT_INT16:
            return valueAt<int16_t>(bytes, 0);
        case DFNT_UINT16:
            return valueAt<uint16_t>(bytes, 0);
        case DFNT_INT32:
            return valueAt<int32_t>(bytes, 0);
        case DFNT_UINT32: {
            const uint32_t value = valueAt<uint32_t>(bytes, 0);
            if (value > static_cast<uint32_t>(INT32_MAX)) return std::nullopt;
            return static_cast<int32_t>(value);
        }
        default:
            return std::nullopt;
    }
}

std::string renderValues(int32_t type, std::string_view bytes, int32_t count) {
    const int size = numberTypeSize(type);
    if (size == 0 || count < 0 || bytes.size() < static_cast<std::size_t>(size) * count) return {};
    switch (type) {
        case DFNT_UCHAR8:
        case DFNT_CHAR8:
        case DFNT_INT8:
        case DFNT_UINT8: {
            const std::string_view chars = bytes.substr(0, static_cast<std::size_t>(count));
            return std::string(chars.substr(0, chars.find('\0')));
        }
        case DFNT_FLOAT32:
            return renderNumbers<float>(bytes, count, [](std::string& text, float v) {
                appendFixed(text, static_cast<double>(v), 4);
            });
        case DFNT_FLOAT64:
            return renderNumbers<double>(bytes, count, [](std::string& text, double v) {
                appendFixed(text, v, 6);
            });
        case DFNT_INT16:
            return renderNumbers<int16_t>(bytes, count, [](std::string& text, int16_t v) {
                appendInteger(text, static_cast<int>(v));
            });
        case DFNT_UINT16:
            return renderNumbers<uint16_t>(bytes, count, [](std::string& text, uint16_t v) {
                appendInteger(text, static_cast<unsigned>(v));
            });
        case DFNT_INT32:
            return renderNumbers<int32_t>(bytes, count, [](std::string& text, int32_t v) {
                appendInteger(text, v);
            });
        case DFNT_UINT32:
            return renderNumbers<uint32_t>(bytes, count, [](std::string& text, uint32_t v) {
                appendInteger(text, v);
            });
        default:
            return {};
    }
}

}  // namespace swathnote::attributes
