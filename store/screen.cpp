#include "store/screen.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "store/objects.hpp"

namespace swathnote::store {

namespace {

// The classes of the vgroups the library writes for its model.
constexpr std::string_view kModelClasses[] = {"CDF0.0", "Var0.0", "Dim0.0", "UDim0.0"};

bool modelClass(std::string_view cls) {
    return std::find(std::begin(kModelClasses), std::end(kModelClasses), cls) != std::end(kModelClasses);
}

}  // namespace

std::optional<Screen> screenObjects(int fd) {
    auto file = ObjectFile::open(fd);
    if (!file) return std::nullopt;
    std::vector<Descriptor> vgroups;
    for (const Descriptor& d : file->descriptors()) {
        if (d.tag == kVgroupTag) vgroups.push_back(d);
    }
    if (!file->load(vgroups)) return std::nullopt;

    Screen screen;
    Vgroup parsed;  // one for all, its room reused
    for (const Descriptor& d : vgroups) {
        const auto bytes = file->bytes(d.tag, d.ref);
        const Vgroup* vgroup = bytes && parseVgroupInto(*bytes, parsed) ? &parsed : nullptr;
        if (!vgroup) {
            if (!screen.past_end) screen.past_end = VgroupPastEnd{d.ref, d.length};
            continue;
        }
        if (!vgroup->attributes.empty() && modelClass(vgroup->cls)) {
            screen.with_attributes.push_back({std::string(vgroup->name), std::string(vgroup->cls)});
        }
        if (screen.missing) continue;
        for (const auto& [tag, ref] : vgroup->members) {
            if (file->names(tag, ref)) continue;
            screen.missing = MissingMember{std::string(vgroup->name), d.ref, tag, ref};
            break;
        }
    }
    return screen;
}

}  // namespace swathnote::store
