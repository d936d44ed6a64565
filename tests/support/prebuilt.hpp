#pragma once
// Swath vgroups written into a product before the tool runs, as an earlier
// tool or an interrupted chain may have left them.

#include <string>
#include <vector>

#include "hdf/scoped_id.hpp"

namespace swathnote::testing {

class Prebuilt {
  public:
    Prebuilt(int32 file_id, int32 sd_id) : file_id_(file_id), sd_id_(sd_id) {}
    ~Prebuilt() {
        for (int32 id : attached_) Vdetach(id);
    }
    Prebuilt(const Prebuilt&) = delete;
    Prebuilt& operator=(const Prebuilt&) = delete;

    int32 vgroup(const char* name, const char* cls, int32 parent = 0) {
        const int32 id = Vattach(file_id_, -1, "w");
        Vsetname(id, name);
        Vsetclass(id, cls);
        if (parent) Vinsert(parent, id);
        attached_.push_back(id);
        return id;
    }
    void link(int32 vgroup, const char* dataset) {
        hdf::SdDataset sds{SDselect(sd_id_, SDnametoindex(sd_id_, dataset))};
        Vaddtagref(vgroup, DFTAG_NDG, SDidtoref(sds.id()));
    }

  private:
    int32 file_id_;
    int32 sd_id_;
    std::vector<int32> attached_;
};

// Opens the product as the tool does, lets `build` add vgroups, and stores.
template <class Build>
inline bool prebuild(const std::string& path, Build build) {
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
    {
        hdf::VFile file(path.c_str(), DFACC_WRITE);
        if (!sd.valid() || !file.valid()) return false;
        Prebuilt prebuilt(file.id(), sd.id());
        build(prebuilt);
    }
    return sd.end();
}

}  // namespace swathnote::testing
