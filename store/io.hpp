#pragma once
// Whole reads and writes on file descriptors, through interrupted and short
// calls.

#include <unistd.h>

#include <string>
#include <string_view>

namespace swathnote::store {

// False when not every byte could be written.
bool writeAll(int fd, std::string_view bytes);

// Everything up to the end; false when a read fails.
bool readAll(int fd, std::string& bytes);

// One byte; false at the end or when the read fails.
bool readByte(int fd, char& byte);

// As many bytes as `bytes` holds; false when the end or a failed read comes
// first.
bool readExactly(int fd, std::string& bytes);

// Syncs the directory that holds `path`, which makes its entries (a file
// made or removed there) durable; false when it cannot be opened or synced.
bool syncDirectoryOf(const std::string& path);

// Owns a file descriptor: closed when it goes, or before by close_(), which
// tells whether the close succeeded.
class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    bool close_() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

  private:
    int fd_;
};

}  // namespace swathnote::store
