#include "tests/support/damage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "store/objects.hpp"
#include "tests/support/tool_run.hpp"

namespace swathnote::testing {

std::optional<MemberAt> memberTagOf(const std::string& path, const std::string& cls, uint16_t tag) {
    const int fd = open(path.c_str(), O_RDONLY);
    auto file = store::ObjectFile::open(fd);
    std::optional<MemberAt> found;
    if (file) {
        std::vector<store::Descriptor> vgroups;
        for (const store::Descriptor& d : file->descriptors()) {
            if (d.tag == store::kVgroupTag) vgroups.push_back(d);
        }
        if (file->load(vgroups)) {
            for (const store::Descriptor& d : vgroups) {
                const auto vgroup = store::parseVgroup(*file->bytes(d.tag, d.ref));
                if (!vgroup || vgroup->cls != cls) continue;
                for (size_t i = 0; i < vgroup->members.size() && !found; ++i) {
                    if (vgroup->members[i].first != tag) continue;
                    found = MemberAt{uint64_t{d.offset} + 2 + 2 * i, std::string(vgroup->name), d.ref,
                                     vgroup->members[i].second};
                }
                if (found) break;
            }
        }
    }
    close(fd);
    return found;
}

std::optional<MemberAt> retag(const std::string& path, const std::string& cls, uint16_t tag, uint16_t now) {
    const auto at = memberTagOf(path, cls, tag);
    if (!at) return at;
    std::string bytes = readFile(path);
    bytes[at->offset] = static_cast<char>(now >> 8);
    bytes[at->offset + 1] = static_cast<char>(now & 0xFF);
    writeFile(path, bytes);
    return at;
}

}  // namespace swathnote::testing
