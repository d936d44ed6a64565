#include "platform/text_file.hpp"

#include <cstdio>
#include <memory>

namespace swathnote::platform {

namespace {

struct FileClose {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

constexpr char kEndOfFile = '\x1A';

}  // namespace

std::string fromTextMode(std::string_view raw) {
    const auto end = raw.find(kEndOfFile);
    if (end != std::string_view::npos) raw = raw.substr(0, end);

    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text.push_back(raw[i]);
    }
    return text;
}

std::optional<std::string> readTextFile(const std::string& path) {
    const std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;

    std::string raw;
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) raw.append(chunk, got);
    if (std::ferror(file.get())) return std::nullopt;
    return fromTextMode(raw);
}

}  // namespace swathnote::platform
