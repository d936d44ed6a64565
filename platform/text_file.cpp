#include "platform/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace swathnote::platform {

namespace {

constexpr char kEndOfFile = '\x1A';

// Closes the descriptor it holds.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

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
    const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    struct stat info {};
    if (fstat(file.get(), &info) != 0) return std::nullopt;

    // Read in as few calls as its size allows; a file that grows while it
    // is read is read to its new end.
    std::string raw(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == raw.size()) raw.resize(raw.size() * 2);
        const ssize_t got = read(file.get(), raw.data() + have, raw.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    raw.resize(have);
    return fromTextMode(raw);
}

}  // namespace swathnote::platform
