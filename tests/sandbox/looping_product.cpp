/*
 * Writes a fixture product to disk, then patches it in place through a second descriptor. The edit
 * is worked out first from the parsed file and checked against the expected class and names, so a
 * product laid out otherwise is left as the fixture wrote it and the caller gets false.
 */
#include "tests/sandbox/looping_product.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "store/objects.hpp"
#include "tests/fixture/product_builder.hpp"

namespace swathnote::testing {

namespace {

constexpr size_t kMember = 13;      // fakeDim13
constexpr size_t kRepeated = 54;    // fakeDim54

// Where the reference of the file vgroup's member `member` lies in the
// file, and the reference of member `repeated`.
struct Edit {
    // Counted from the start of the file. With 55 members the reference lies 2 + 110 + 26 = 138
    // bytes into the vgroup.
    uint64_t offset = 0;
    uint16_t ref = 0;
};

std::optional<Edit> editOf(int fd) {
    auto file = store::ObjectFile::open(fd);
    if (!file) return std::nullopt;
    std::vector<store::Descriptor> vgroups;
    for (const store::Descriptor& d : file->descriptors()) {
        if (d.tag == store::kVgroupTag) vgroups.push_back(d);
    }
    if (!file->load(vgroups)) return std::nullopt;
    const auto vgroupOf = [&](uint16_t ref) -> std::optional<store::Vgroup> {
        const auto bytes = file->bytes(store::kVgroupTag, ref);
        return bytes ? store::parseVgroup(*bytes) : std::nullopt;
    };
    for (const store::Descriptor& d : vgroups) {
        const auto vgroup = vgroupOf(d.ref);
        // Index 54 is read below, so at least 55 members are needed.
        if (!vgroup || vgroup->cls != "CDF0.0" || vgroup->members.size() <= kRepeated) continue;
        const auto& members = vgroup->members;
        for (const size_t at : {kMember, kRepeated}) {
            const auto member = members[at].first == store::kVgroupTag ? vgroupOf(members[at].second) : std::nullopt;
            if (!member || member->cls != "Dim0.0" || member->name != "fakeDim" + std::to_string(at)) {
                return std::nullopt;
            }
        }
        // The count, the members' tags, then their references, 2 bytes each.
        return Edit{d.offset + 2 + 2 * members.size() + 2 * kMember, members[kRepeated].second};
    }
    return std::nullopt;
}

}  // namespace

bool writeLoopingProduct(const std::string& path) {
    if (!fixture::write(path, fixture::productOf(fixture::kMod021km, 2))) return false;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const auto edit = editOf(fd);
    // High byte first, the order HDF4 stores integers in: 0x0123 becomes 01 23. The zeros for a
    // missing edit are never written, as `written` tests `edit` first.
    const unsigned char ref[] = {static_cast<unsigned char>(edit ? edit->ref >> 8 : 0),
                                 static_cast<unsigned char>(edit ? edit->ref & 0xFF : 0)};
    const bool written = edit && pwrite(fd, ref, sizeof ref, static_cast<off_t>(edit->offset)) == 2;
    // Closes on every outcome, and a failed close counts as a failed write.
    return close(fd) == 0 && written;
}

}  // namespace swathnote::testing
