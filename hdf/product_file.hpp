#pragma once
// The product open through the library once for a whole run: recognition,
// the metadata, the swath and the store all work on this one session, the
// way a file handle is handed to what works on it.
//
// It is opened read-write where the file allows it and read-only otherwise,
// so that a product that cannot be written is still recognised (and then
// refused). Opening read-write writes nothing, and the library writes only
// when the session ends: a session that is not ended (its process leaves by
// _exit) leaves the file as it was. The destructor ends the session; the
// child process that owns it for a run leaves without reaching it unless it
// stores.

#include <string>
#include <utility>

#include "hdf/scoped_id.hpp"

namespace swathnote::hdf {

class ProductFile {
  public:
    // Read-write where the file allows it, unless only reading is asked for.
    enum class Access { Write, Read };
    explicit ProductFile(std::string path, Access access = Access::Write)
        : path_(std::move(path)),
          sd_(access == Access::Write ? SDstart(path_.c_str(), DFACC_RDWR) : hdf::kFail),
          writable_(sd_.valid()) {
        if (!writable_) sd_.reset(SDstart(path_.c_str(), DFACC_READ));
    }
    ProductFile(const ProductFile&) = delete;
    ProductFile& operator=(const ProductFile&) = delete;

    bool valid() const noexcept { return sd_.valid(); }
    bool writable() const noexcept { return writable_; }
    int32 sd() const noexcept { return sd_.id(); }
    // The path the session was opened by: a file-level open (Hopen) of the
    // same path string shares the session's open file.
    const std::string& path() const noexcept { return path_; }
    // Ends the session, which stores what was changed; whether the library
    // accepted that.
    bool end() noexcept { return sd_.end(); }

  private:
    std::string path_;
    SdFile sd_;
    bool writable_;
};

}  // namespace swathnote::hdf
