#include "store/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace swathnote::store {

ProductLock::ProductLock(const std::string& product)
    : fd_(open(product.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)), held_(false) {
    if (fd_ < 0) return;
    int locked = 0;
    while ((locked = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    held_ = locked == 0;
}

ProductLock::~ProductLock() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace swathnote::store
