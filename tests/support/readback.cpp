#include "tests/support/readback.hpp"

#include <cstring>

#include "hdf/scoped_id.hpp"

namespace swathnote::testing {

std::optional<GlobalAttribute> globalAttribute(const std::string& path, const std::string& name) {
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    if (!sd.valid()) return std::nullopt;
    const int32 index = SDfindattr(sd.id(), name.c_str());
    if (index == hdf::kFail) return std::nullopt;
    char found[H4_MAX_NC_NAME + 1] = {};
    GlobalAttribute attribute;
    if (SDattrinfo(sd.id(), index, found, &attribute.type, &attribute.count) == hdf::kFail) {
        return std::nullopt;
    }
    attribute.bytes.assign(static_cast<size_t>(DFKNTsize(attribute.type) * attribute.count), '\0');
    if (!attribute.bytes.empty() && SDreadattr(sd.id(), index, attribute.bytes.data()) == hdf::kFail) {
        return std::nullopt;
    }
    return attribute;
}

std::vector<std::string> globalAttributeNames(const std::string& path) {
    std::vector<std::string> names;
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    int32 datasets = 0;
    int32 attributes = 0;
    if (!sd.valid() || SDfileinfo(sd.id(), &datasets, &attributes) == hdf::kFail) return names;
    for (int32 i = 0; i < attributes; ++i) {
        char name[H4_MAX_NC_NAME + 1] = {};
        int32 type = 0;
        int32 count = 0;
        if (SDattrinfo(sd.id(), i, name, &type, &count) != hdf::kFail) names.emplace_back(name);
    }
    return names;
}

namespace {

struct DatasetInfo {
    int32 id;
    std::string name;
    int32 rank;
    const int32* dims;
    int32 type;
};

// Calls `visit` with every dataset of the file that the library describes.
template <class Visit>
void forEachDataset(const std::string& path, Visit visit) {
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    int32 datasets = 0;
    int32 attributes = 0;
    if (!sd.valid() || SDfileinfo(sd.id(), &datasets, &attributes) == hdf::kFail) return;
    for (int32 i = 0; i < datasets; ++i) {
        hdf::SdDataset dataset{SDselect(sd.id(), i)};
        char name[H4_MAX_NC_NAME + 1] = {};
        int32 rank = 0;
        int32 dims[H4_MAX_VAR_DIMS] = {};
        int32 type = 0;
        int32 nattrs = 0;
        if (SDgetinfo(dataset.id(), name, &rank, dims, &type, &nattrs) == hdf::kFail) continue;
        visit(DatasetInfo{dataset.id(), name, rank, dims, type});
    }
}

}  // namespace

std::vector<std::string> datasetNames(const std::string& path) {
    std::vector<std::string> names;
    forEachDataset(path, [&](const DatasetInfo& dataset) { names.emplace_back(dataset.name); });
    return names;
}

std::map<std::string, std::string> datasetContents(const std::string& path) {
    std::map<std::string, std::string> contents;
    forEachDataset(path, [&](const DatasetInfo& dataset) {
        size_t values = 1;
        for (int32 d = 0; d < dataset.rank; ++d) values *= static_cast<size_t>(dataset.dims[d]);
        std::string bytes(values * static_cast<size_t>(DFKNTsize(dataset.type)), '\0');
        std::vector<int32> start(static_cast<size_t>(dataset.rank), 0);
        std::vector<int32> edges(dataset.dims, dataset.dims + dataset.rank);
        if (!bytes.empty() &&
            SDreaddata(dataset.id, start.data(), nullptr, edges.data(), bytes.data()) == hdf::kFail) {
            bytes = "<unreadable>";
        }
        contents[dataset.name] = std::move(bytes);
    });
    return contents;
}

int32 datasetRef(const std::string& path, const std::string& name) {
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    if (!sd.valid()) return hdf::kFail;
    const int32 index = SDnametoindex(sd.id(), name.c_str());
    if (index == hdf::kFail) return hdf::kFail;
    hdf::SdDataset dataset{SDselect(sd.id(), index)};
    return SDidtoref(dataset.id());
}

namespace {

std::string vgroupText(int32 vgroup, bool name) {
    char text[4096] = {};
    if ((name ? Vgetname(vgroup, text) : Vgetclass(vgroup, text)) == hdf::kFail) return "?";
    return text;
}

// The scientific-data interface keeps its own vgroups, of classes such as
// "Var0.0", "Dim0.0", "UDim0.0", "CDF0.0" or "DimVal0.1".
bool isLibraryVgroup(const std::string& cls) {
    const size_t letters = cls.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return letters != std::string::npos && letters > 0 &&
           (cls.compare(letters, std::string::npos, "0.0") == 0 ||
            cls.compare(letters, std::string::npos, "0.1") == 0);
}

std::optional<VgroupInfo> describe(int32 file_id, int32 ref) {
    hdf::Vgroup vgroup{Vattach(file_id, ref, "r")};
    if (!vgroup.valid()) return std::nullopt;
    VgroupInfo info{ref, vgroupText(vgroup.id(), true), vgroupText(vgroup.id(), false), {}};
    const int32 count = Vntagrefs(vgroup.id());
    if (count > 0) {
        std::vector<int32> tags(static_cast<size_t>(count));
        std::vector<int32> refs(static_cast<size_t>(count));
        const int32 got = Vgettagrefs(vgroup.id(), tags.data(), refs.data(), count);
        for (int32 i = 0; i < got; ++i) info.members.emplace_back(tags[i], refs[i]);
    }
    return info;
}

}  // namespace

std::vector<VgroupInfo> vgroups(const std::string& path) {
    std::vector<VgroupInfo> found;
    hdf::VFile file(path.c_str(), DFACC_READ);
    if (!file.valid()) return found;
    for (int32 ref = Vgetid(file.id(), -1); ref != hdf::kFail; ref = Vgetid(file.id(), ref)) {
        auto info = describe(file.id(), ref);
        if (info && !isLibraryVgroup(info->cls)) found.push_back(std::move(*info));
    }
    return found;
}

std::vector<VgroupInfo> vgroupsNamed(const std::string& path, const std::string& name) {
    std::vector<VgroupInfo> named;
    for (VgroupInfo& info : vgroups(path)) {
        if (info.name == name) named.push_back(std::move(info));
    }
    return named;
}

std::string swathTree(const std::string& path, const std::string& swath) {
    const std::vector<VgroupInfo> all = vgroups(path);
    std::vector<std::pair<int32, std::string>> sds_names;
    forEachDataset(path, [&](const DatasetInfo& dataset) { sds_names.emplace_back(SDidtoref(dataset.id), dataset.name); });
    auto by_ref = [&](int32 ref) -> const VgroupInfo* {
        for (const VgroupInfo& info : all) {
            if (info.ref == ref) return &info;
        }
        return nullptr;
    };
    auto member_text = [&](int32 tag, int32 ref) -> std::string {
        if (tag == DFTAG_VG) {
            const VgroupInfo* child = by_ref(ref);
            return child ? child->name : "vg:?";
        }
        if (tag == DFTAG_NDG) {
            for (const auto& [sds_ref, name] : sds_names) {
                if (sds_ref == ref) return "sds:" + name;
            }
            return "sds:?";
        }
        return "tag" + std::to_string(tag);
    };
    auto line = [&](const VgroupInfo& info) {
        std::string text = info.name + " [" + info.cls + "]:";
        for (size_t i = 0; i < info.members.size(); ++i) {
            text += (i ? ", " : " ") + member_text(info.members[i].first, info.members[i].second);
        }
        return text + "\n";
    };

    std::string tree;
    for (const VgroupInfo& top : all) {
        if (top.name != swath) continue;
        tree += line(top);
        for (const auto& [tag, ref] : top.members) {
            if (tag != DFTAG_VG) continue;
            if (const VgroupInfo* child = by_ref(ref)) tree += "  " + line(*child);
        }
    }
    return tree;
}

}  // namespace swathnote::testing
