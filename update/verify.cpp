#include "update/verify.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include <hdf.h>

#include "attributes/attributes.hpp"
#include "hdf/dataset_info.hpp"
#include "store/io.hpp"
#include "store/objects.hpp"
#include "store/room.hpp"

namespace swathnote::update {

namespace {

// The classes the library gives the vgroups and vdatas of its own model.
constexpr std::string_view kFileClass = "CDF0.0";
constexpr std::string_view kVariableClass = "Var0.0";
constexpr std::string_view kAttributeClass = "Attr0.0";

using store::Descriptor;
using store::kVdataHeaderTag;
using store::kVdataTag;
using store::kVgroupTag;

// Parsed objects by reference: filled in index order, then sorted once; of
// a reference found twice, the first in the index is the one found.
template <typename T>
struct ByRef {
    std::vector<std::pair<uint16_t, T>> items;
    void sort() {
        const auto byRef = [](const auto& a, const auto& b) { return a.first < b.first; };
        // The library numbers objects as it makes them: mostly in order.
        if (!std::is_sorted(items.begin(), items.end(), byRef)) std::stable_sort(items.begin(), items.end(), byRef);
    }
    const T* find(uint16_t ref) const {
        const auto found = std::lower_bound(items.begin(), items.end(), ref,
                                            [](const auto& item, uint16_t r) { return item.first < r; });
        return found == items.end() || found->first != ref ? nullptr : &found->second;
    }
};

// True only when every object the store wrote is whole as this library
// writes it and the file holds everything the run recorded; what the store
// did not write is read only as far as finding that needs it, and is never
// a reason to refuse.
bool holdsByItsObjects(store::ObjectFile& object_file, const Manifest& manifest, uint64_t former_length) {
    store::ObjectFile* const file = &object_file;
    // What the store wrote starts at the former end of the objects, over the
    // pad byte before the former length.
    const auto written = [former_length](const Descriptor& d) { return uint64_t{d.offset} + 1 >= former_length; };
    // Every vgroup, to find the library's file vgroup by its class, and the
    // vdatas the store wrote.
    std::vector<Descriptor> wanted;
    for (const Descriptor& d : file->descriptors()) {
        if (d.tag == kVgroupTag || ((d.tag == kVdataHeaderTag || d.tag == kVdataTag) && written(d))) {
            wanted.push_back(d);
        }
    }
    if (!file->load(wanted)) return false;

    ByRef<store::Vgroup> vgroups;
    ByRef<store::VdataHeader> vdatas;
    vgroups.items.reserve(wanted.size());
    vdatas.items.reserve(wanted.size());
    const auto addVdata = [&](const Descriptor& d) {
        const auto bytes = file->bytes(d.tag, d.ref);
        auto header = bytes ? store::parseVdataHeader(*bytes) : std::nullopt;
        if (!header) return !written(d);
        const Descriptor* values = file->find(kVdataTag, d.ref);
        if (written(d) && (!header->exact || (values && values->length != uint64_t{header->records} * header->record_size))) {
            return false;
        }
        vdatas.items.emplace_back(d.ref, std::move(*header));
        return true;
    };
    for (const Descriptor& d : wanted) {
        if (d.tag == kVdataHeaderTag) {
            if (!addVdata(d)) return false;
            continue;
        }
        if (d.tag != kVgroupTag) continue;
        const auto bytes = file->bytes(d.tag, d.ref);
        auto vgroup = bytes ? store::parseVgroup(*bytes) : std::nullopt;
        if (!written(d)) {
            if (vgroup) vgroups.items.emplace_back(d.ref, std::move(*vgroup));
            continue;
        }
        // A vgroup the store wrote is whole, and what it holds is in the index.
        if (!vgroup || !vgroup->exact) return false;
        for (const auto& [tag, ref] : vgroup->members) {
            if (!file->names(tag, ref)) return false;
        }
        vgroups.items.emplace_back(d.ref, std::move(*vgroup));
    }
    vgroups.sort();

    // The library's view of the product is the one vgroup of its file class.
    const store::Vgroup* root = nullptr;
    for (const auto& [ref, vgroup] : vgroups.items) {
        if (vgroup.cls != kFileClass) continue;
        if (root) return false;
        root = &vgroup;
    }
    if (!root) return false;
    // The attribute vdatas it holds that the store left where they were.
    std::vector<Descriptor> old_headers;
    for (const auto& [tag, ref] : root->members) {
        const Descriptor* d = tag == kVdataHeaderTag ? file->find(tag, ref) : nullptr;
        if (d && !written(*d)) old_headers.push_back(*d);
    }
    if (!file->load(old_headers)) return false;
    for (const Descriptor& d : old_headers) addVdata(d);
    vdatas.sort();

    std::map<std::string, uint16_t> attributes;  // name: vdata, the first of that name
    std::set<std::string> datasets;
    for (const auto& [tag, ref] : root->members) {
        if (tag == kVdataHeaderTag) {
            const store::VdataHeader* found = vdatas.find(ref);
            if (found && found->cls == kAttributeClass) attributes.emplace(found->name, ref);
        } else if (tag == kVgroupTag) {
            const store::Vgroup* found = vgroups.find(ref);
            if (found && found->cls == kVariableClass) datasets.emplace(found->name);
        }
    }

    for (const DatasetRecord& dataset : manifest.datasets) {
        if (datasets.count(dataset.name) == 0) return false;
    }
    for (const GlobalRecord& global : manifest.globals) {
        if (attributes.count(global.name) == 0) return false;
    }
    // The values of the recorded attributes, those a store left as they were
    // included.
    std::vector<Descriptor> values;
    for (const auto& [name, text] : manifest.attributes) {
        const auto found = attributes.find(name);
        if (found == attributes.end()) return false;
        const Descriptor* stored = file->find(kVdataTag, found->second);
        if (!stored) return false;
        if (!file->bytes(kVdataTag, found->second)) values.push_back(*stored);
    }
    if (!file->load(values)) return false;
    for (const auto& [name, text] : manifest.attributes) {
        const auto found = attributes.find(name);
        const store::VdataHeader& header = *vdatas.find(found->second);
        const auto text_bytes = file->bytes(kVdataTag, found->second);
        if (header.fields != 1 || header.first_type != DFNT_CHAR8 || header.first_order != text.size() ||
            header.records != 1 || !text_bytes || *text_bytes != text) {
            return false;
        }
    }
    for (const VgroupRecord& expected : manifest.vgroups) {
        const store::Vgroup* found = vgroups.find(static_cast<uint16_t>(expected.ref));
        if (!found || found->name != expected.name || found->members.size() != expected.members.size()) {
            return false;
        }
        for (size_t i = 0; i < expected.members.size(); ++i) {
            if (found->members[i].first != expected.members[i].first ||
                found->members[i].second != expected.members[i].second) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

StoreCheck checkStore(const std::string& path, const Manifest& manifest, uint64_t former_length) {
    StoreCheck check;
    const store::OwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0) return check;
    auto file = store::ObjectFile::open(fd.get());
    if (!file) return check;
    check.end = file->furthestEnd();
    check.within_file = check.end <= static_cast<uint64_t>(info.st_size);
    check.within_format = check.end <= store::kLargestEnd;
    check.holds = holdsByItsObjects(*file, manifest, former_length);
    return check;
}

bool opensAsRecorded(const std::string& path, const Manifest& manifest) {
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    if (!sd.valid()) return false;
    const int32 sd_id = sd.id();
    for (const DatasetRecord& recorded : manifest.datasets) {
        const int32 index = SDnametoindex(sd_id, recorded.name.c_str());
        if (index == hdf::kFail) return false;
        hdf::SdDataset dataset{SDselect(sd_id, index)};
        const auto info = hdf::datasetInfo(dataset.id());
        if (!info || info->type != recorded.type ||
            !std::equal(recorded.dims.begin(), recorded.dims.end(), info->dims.begin(), info->dims.end())) {
            return false;
        }
    }
    // A global attribute the run wrote holds its text; every other one is
    // there with its type and count.
    const auto written = [&](const std::string& name) {
        return std::any_of(manifest.attributes.begin(), manifest.attributes.end(),
                           [&](const auto& attribute) { return attribute.first == name; });
    };
    for (const GlobalRecord& recorded : manifest.globals) {
        if (written(recorded.name)) continue;
        const auto info = attributes::attributeInfo(sd_id, recorded.name);
        if (!info || info->type != recorded.type || info->count != recorded.count) return false;
    }
    for (const auto& [name, text] : manifest.attributes) {
        const auto stored = attributes::readAttribute(sd_id, name);
        if (!stored || stored->type != DFNT_CHAR8 || stored->bytes != text) return false;
    }
    // And each dimension the run named has its name.
    for (const DimensionRecord& recorded : manifest.dimensions) {
        hdf::SdDataset dataset{SDselect(sd_id, SDnametoindex(sd_id, recorded.dataset.c_str()))};
        const int32 id = dataset.valid() ? SDgetdimid(dataset.id(), recorded.dimension) : hdf::kFail;
        char name[H4_MAX_NC_NAME + 1] = {};
        int32 size = 0;
        int32 type = 0;
        int32 attributes = 0;
        if (id == hdf::kFail || SDdiminfo(id, name, &size, &type, &attributes) == hdf::kFail ||
            recorded.name != name) {
            return false;
        }
    }
    return sd.end();
}

}  // namespace swathnote::update
