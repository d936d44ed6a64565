#include "attributes/render.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace swathnote::attributes {

namespace {

template <class T>
T valueAt(std::string_view bytes, std::size_t index) {
    T value;
    std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
}

[[gnu::format(printf, 2, 3)]] void appendFormatted(std::string& text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        const std::size_t at = text.size();
        text.resize(at + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(&text[at], static_cast<std::size_t>(length) + 1, format, again);
        text.resize(at + static_cast<std::size_t>(length));
    }
    va_end(again);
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
                appendFormatted(text, "%.4f", static_cast<double>(v));
            });
        case DFNT_FLOAT64:
            return renderNumbers<double>(bytes, count, [](std::string& text, double v) {
                appendFormatted(text, "%.6f", v);
            });
        case DFNT_INT16:
            return renderNumbers<int16_t>(bytes, count, [](std::string& text, int16_t v) {
                appendFormatted(text, "%d", static_cast<int>(v));
            });
        case DFNT_UINT16:
            return renderNumbers<uint16_t>(bytes, count, [](std::string& text, uint16_t v) {
                appendFormatted(text, "%u", static_cast<unsigned>(v));
            });
        case DFNT_INT32:
            return renderNumbers<int32_t>(bytes, count, [](std::string& text, int32_t v) {
                appendFormatted(text, "%" PRId32, v);
            });
        case DFNT_UINT32:
            return renderNumbers<uint32_t>(bytes, count, [](std::string& text, uint32_t v) {
                appendFormatted(text, "%" PRIu32, v);
            });
        default:
            return {};
    }
}

}  // namespace swathnote::attributes
