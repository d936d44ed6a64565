#pragma once
// One run at a time per product: an exclusive lock on the product file,
// taken before anything else is done with it and held until the run's
// journal is gone. The lock belongs to the open file, so children that the
// run forks hold it too, and it ends with the last of them.

#include <string>

namespace swathnote::store {

class ProductLock {
  public:
    // Waits until no other run holds the product. Holds nothing when the
    // product cannot be opened (it is then rejected as it is).
    explicit ProductLock(const std::string& product);
    ~ProductLock();
    ProductLock(const ProductLock&) = delete;
    ProductLock& operator=(const ProductLock&) = delete;

    bool held() const noexcept { return held_; }
    // Whether the product could be opened at all; when it was but is not
    // held, error() tells why the lock was refused (an errno value).
    bool opened() const noexcept { return fd_ >= 0; }
    int error() const noexcept { return error_; }
    // The product opened read-only (for reading and writing where the file
    // system locks only such a descriptor, as NFS does), or -1.
    int fd() const noexcept { return fd_; }

  private:
    int fd_;
    bool held_;
    int error_ = 0;
};

}  // namespace swathnote::store
