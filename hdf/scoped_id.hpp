#pragma once
// Owners of HDF4 identifiers. Each owner ends its identifier in the function
// that opened it: copying is deleted, which also removes the move, so an owner
// can neither be returned nor stored beyond its scope. Callees take the raw id.

#include <mfhdf.h>

#include <utility>

// GoogleTest defines FAIL() as a macro; HDF4's FAIL (-1) is spelled kFail here.
#ifdef FAIL
#undef FAIL
#endif

namespace swathnote::hdf {

inline constexpr int32 kFail = -1;

template <class End>
class ScopedId {
  public:
    explicit ScopedId(int32 id) noexcept : id_(id) {}
    ~ScopedId() {
        if (id_ != kFail) End{}(id_);
    }
    ScopedId(const ScopedId&) = delete;
    ScopedId& operator=(const ScopedId&) = delete;

    bool valid() const noexcept { return id_ != kFail; }
    int32 id() const noexcept { return id_; }
    // Ends the identifier now and tells whether the library accepted that.
    bool end() noexcept { return valid() && End{}(std::exchange(id_, kFail)) != kFail; }
    // Takes another identifier in place of an invalid one.
    void reset(int32 id) noexcept {
        if (!valid()) id_ = id;
    }
    // Gives the identifier up without ending it, for a process that leaves
    // without storing: ending a vgroup writes it.
    void release() noexcept { id_ = kFail; }

  private:
    int32 id_;
};

struct SdEnd {
    int32 operator()(int32 id) const noexcept { return SDend(id); }
};
struct SdEndAccess {
    int32 operator()(int32 id) const noexcept { return SDendaccess(id); }
};
struct HClose {
    int32 operator()(int32 id) const noexcept { return Hclose(id); }
};
struct VDetach {
    int32 operator()(int32 id) const noexcept { return Vdetach(id); }
};
struct VsDetach {
    int32 operator()(int32 id) const noexcept { return VSdetach(id); }
};
struct AnEnd {
    int32 operator()(int32 id) const noexcept { return ANend(id); }
};
struct AnEndAccess {
    int32 operator()(int32 id) const noexcept { return ANendaccess(id); }
};

using SdFile = ScopedId<SdEnd>;
using SdDataset = ScopedId<SdEndAccess>;
using HFile = ScopedId<HClose>;
using Vgroup = ScopedId<VDetach>;
using Vdata = ScopedId<VsDetach>;
using AnFile = ScopedId<AnEnd>;
using Annotation = ScopedId<AnEndAccess>;

// A file-level handle with the vgroup interface started on it. The body of the
// destructor runs before the members are destroyed, so Vend precedes Hclose.
class VFile {
  public:
    VFile(const char* path, intn access)
        : file_(Hopen(path, access, 0)), started_(file_.valid() && Vstart(file_.id()) != kFail) {}
    ~VFile() {
        if (started_) Vend(file_.id());
    }
    VFile(const VFile&) = delete;
    VFile& operator=(const VFile&) = delete;

    bool valid() const noexcept { return started_; }
    int32 id() const noexcept { return file_.id(); }
    void release() noexcept {
        file_.release();
        started_ = false;
    }

  private:
    HFile file_;
    bool started_;
};

}  // namespace swathnote::hdf
