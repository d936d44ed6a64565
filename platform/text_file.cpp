#include "platform/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace swathnote::platform {

namespace {

constexpr char kEndOfFile = '\x1A';

// The whole of an open file, in as few reads as its size allows; a file
// that grows while it is read is read to its new end.
bool readWhole(int fd, std::string& raw) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    raw.assign(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == raw.size()) raw.resize(raw.size() * 2);
        const ssize_t got = read(fd, raw.data() + have, raw.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    raw.resize(have);
    return true;
}

}  // namespace

std::string fromTextMode(std::string_view raw) {
    const auto end = raw.find(kEndOfFile);
    if (end != std::string_view::npos) raw = raw.substr(0, end);

    // Copied a run at a time, between the carriage returns that go.
    std::string text;
    text.reserve(raw.size());
    while (!raw.empty()) {
        const void* found = std::memchr(raw.data(), '\r', raw.size());
        if (!found) {
            text.append(raw);
            break;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - raw.data());
        const bool dropped = at + 1 < raw.size() && raw[at + 1] == '\n';
        text.append(raw.substr(0, dropped ? at : at + 1));
        raw.remove_prefix(at + 1);
    }
    return text;
}

std::optional<std::string> readTextFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string raw;
    const bool whole = readWhole(fd, raw);
    close(fd);
    if (!whole) return std::nullopt;
    return fromTextMode(raw);
}

}  // namespace swathnote::platform
