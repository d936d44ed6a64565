#include "store/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace swathnote::store {

namespace {

int lockAs(int fd, int operation) {
    int locked = 0;
    while ((locked = flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return locked;
}

}  // namespace

ProductLock::ProductLock(const std::string& product)
    : fd_(open(product.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)), held_(false) {
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    if (lockAs(fd_, LOCK_EX) == 0) {
        held_ = true;
        return;
    }
    error_ = errno;
    // NFS takes flock() as a lock on the whole file on the server, which it
    // grants exclusively only to a descriptor open for writing (EBADF
    // otherwise). The product is then opened for writing too, if the user
    // may. One the user may not write cannot be changed by this run either:
    // a shared lock keeps stores of others out while it is read, and the run
    // ends where its open for writing fails, as on any file system.
    if (errno != EBADF) return;
    const int writable = open(product.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (writable < 0) {
        held_ = (errno == EACCES || errno == EROFS || errno == EPERM) && lockAs(fd_, LOCK_SH) == 0;
        if (!held_) error_ = errno;
        return;
    }
    close(fd_);
    fd_ = writable;
    held_ = lockAs(fd_, LOCK_EX) == 0;
    if (!held_) error_ = errno;
}

ProductLock::~ProductLock() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace swathnote::store
