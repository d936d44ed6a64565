#include "tests/support/earlier_version.hpp"

#include <optional>
#include <vector>

#include "hdf/dataset_info.hpp"
#include "hdf/scoped_id.hpp"
#include "tests/support/readback.hpp"

namespace swathnote::testing {

namespace {

struct Child {
    std::string name;
    std::string cls;
    std::vector<std::string> datasets;
};

struct Swath {
    std::string name;
    std::vector<Child> children;
};

std::string nameOf(int32 vgroup) {
    uint16 length = 0;
    if (Vgetnamelen(vgroup, &length) == hdf::kFail) return {};
    std::string name(length + 1u, '\0');
    Vgetname(vgroup, name.data());
    return name.c_str();
}

std::string classOf(int32 vgroup) {
    char cls[VGNAMELENMAX + 1] = {};
    Vgetclass(vgroup, cls);
    return cls;
}

std::vector<std::pair<int32, int32>> membersOf(int32 vgroup) {
    const int32 count = Vntagrefs(vgroup);
    std::vector<int32> tags(static_cast<size_t>(count > 0 ? count : 0));
    std::vector<int32> refs(tags.size());
    if (count > 0) Vgettagrefs(vgroup, tags.data(), refs.data(), count);
    std::vector<std::pair<int32, int32>> members;
    for (size_t i = 0; i < tags.size(); ++i) members.emplace_back(tags[i], refs[i]);
    return members;
}

// The swath of `converted`, its children and their datasets by name.
std::optional<Swath> swathOf(const std::string& converted) {
    hdf::SdFile sd{SDstart(converted.c_str(), DFACC_READ)};
    hdf::VFile file(converted.c_str(), DFACC_READ);
    if (!sd.valid() || !file.valid()) return std::nullopt;
    for (int32 ref = Vgetid(file.id(), -1); ref != hdf::kFail; ref = Vgetid(file.id(), ref)) {
        hdf::Vgroup vgroup{Vattach(file.id(), ref, "r")};
        if (classOf(vgroup.id()) != "SWATH") continue;
        Swath swath{nameOf(vgroup.id()), {}};
        for (const auto& [tag, child_ref] : membersOf(vgroup.id())) {
            hdf::Vgroup child{Vattach(file.id(), child_ref, "r")};
            Child made{nameOf(child.id()), classOf(child.id()), {}};
            for (const auto& [member_tag, member] : membersOf(child.id())) {
                hdf::SdDataset dataset{SDselect(sd.id(), SDreftoindex(sd.id(), member))};
                const auto info = hdf::datasetInfo(dataset.id());
                if (!info) return std::nullopt;
                made.datasets.push_back(info->name);
            }
            swath.children.push_back(std::move(made));
        }
        return swath;
    }
    return Swath{};
}

}  // namespace

bool convertAsBefore(const std::string& product, const std::string& converted) {
    const auto swath = swathOf(converted);
    if (!swath) return false;
    hdf::SdFile sd{SDstart(product.c_str(), DFACC_RDWR)};
    if (!sd.valid()) return false;
    for (const char* name : {"HDFEOSVersion", "StructMetadata.0", "CoreMetadata.0", "ArchiveMetadata.0"}) {
        const auto text = globalAttribute(converted, name);
        if (!text) continue;
        if (SDsetattr(sd.id(), name, text->type, text->count, text->bytes.data()) == hdf::kFail) return false;
    }
    if (!swath->name.empty()) {
        hdf::VFile file(product.c_str(), DFACC_WRITE);
        hdf::Vgroup top{Vattach(file.id(), -1, "w")};
        if (!file.valid() || !top.valid()) return false;
        Vsetname(top.id(), swath->name.c_str());
        Vsetclass(top.id(), "SWATH");
        for (const Child& child : swath->children) {
            hdf::Vgroup made{Vattach(file.id(), -1, "w")};
            Vsetname(made.id(), child.name.c_str());
            Vsetclass(made.id(), child.cls.c_str());
            Vinsert(top.id(), made.id());
            for (const std::string& name : child.datasets) {
                hdf::SdDataset dataset{SDselect(sd.id(), SDnametoindex(sd.id(), name.c_str()))};
                if (Vaddtagref(made.id(), DFTAG_NDG, SDidtoref(dataset.id())) == hdf::kFail) return false;
            }
            if (!made.end()) return false;
        }
    }
    return sd.end();
}

}  // namespace swathnote::testing
