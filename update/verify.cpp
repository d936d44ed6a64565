#include "update/verify.hpp"


#include "attributes/attributes.hpp"
#include "hdf/scoped_id.hpp"
#include "update/swath.hpp"

namespace swathnote::update {

namespace {

bool holdsExactly(int32 sd_id, const std::string& name, const std::string& text) {
    const auto stored = attributes::readAttribute(sd_id, name);
    return stored && stored->type == DFNT_CHAR8 && stored->bytes == text;
}

bool holdsMembers(int32 file_id, const VgroupRecord& expected) {
    hdf::Vgroup vgroup{Vattach(file_id, expected.ref, "r")};
    return vgroup.valid() && vgroupName(vgroup.id()) == expected.name &&
           vgroupMembers(vgroup.id()) == expected.members;
}

}  // namespace

bool verifyStore(const std::string& path, const Manifest& manifest) {
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    if (!sd.valid()) return false;
    for (const std::string& name : manifest.datasets) {
        if (SDnametoindex(sd.id(), name.c_str()) == hdf::kFail) return false;
    }
    for (const std::string& name : manifest.globals) {
        if (SDfindattr(sd.id(), name.c_str()) == hdf::kFail) return false;
    }
    for (const auto& [name, text] : manifest.attributes) {
        if (!holdsExactly(sd.id(), name, text)) return false;
    }
    if (manifest.vgroups.empty()) return true;

    hdf::VFile file(path.c_str(), DFACC_READ);
    if (!file.valid()) return false;
    for (const VgroupRecord& vgroup : manifest.vgroups) {
        if (!holdsMembers(file.id(), vgroup)) return false;
    }
    return true;
}

}  // namespace swathnote::update
