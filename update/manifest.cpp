#include "update/manifest.hpp"

#include "store/bytes.hpp"

namespace swathnote::update {

namespace {

using store::ByteReader;
using store::putText;

void putUint(std::string& out, uint32_t value) { store::putUint(out, value, 4); }

void putNames(std::string& out, const std::vector<std::string>& names) {
    putUint(out, static_cast<uint32_t>(names.size()));
    for (const std::string& name : names) putText(out, name);
}

bool readNames(ByteReader& reader, std::vector<std::string>& values) {
    uint32_t count = 0;
    if (!reader.uint32(count) || count > reader.left()) return false;
    values.resize(count);
    for (std::string& value : values) {
        if (!reader.text(value)) return false;
    }
    return true;
}

}  // namespace

std::string encodeManifest(const Manifest& manifest) {
    std::string out;
    putUint(out, static_cast<uint32_t>(manifest.result));
    putNames(out, manifest.datasets);
    putNames(out, manifest.globals);
    putUint(out, static_cast<uint32_t>(manifest.attributes.size()));
    for (const auto& [name, text] : manifest.attributes) {
        putText(out, name);
        putText(out, text);
    }
    putUint(out, static_cast<uint32_t>(manifest.vgroups.size()));
    for (const VgroupRecord& vgroup : manifest.vgroups) {
        putUint(out, static_cast<uint32_t>(vgroup.ref));
        putText(out, vgroup.name);
        putUint(out, static_cast<uint32_t>(vgroup.members.size()));
        for (const auto& [tag, ref] : vgroup.members) {
            putUint(out, static_cast<uint32_t>(tag));
            putUint(out, static_cast<uint32_t>(ref));
        }
    }
    putUint(out, static_cast<uint32_t>(manifest.limit.limit));
    store::putUint(out, manifest.limit.needed, 8);
    store::putUint(out, manifest.limit.allowed, 8);
    putText(out, manifest.limit.vgroup);
    return out;
}

std::optional<Manifest> decodeManifest(std::string_view bytes) {
    ByteReader reader(bytes);
    Manifest manifest;
    uint32_t result = 0;
    uint32_t count = 0;
    if (!reader.uint32(result) || result > static_cast<uint32_t>(Result::TooLarge)) return std::nullopt;
    manifest.result = static_cast<Result>(result);
    if (!readNames(reader, manifest.datasets) || !readNames(reader, manifest.globals) || !reader.uint32(count)) {
        return std::nullopt;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::pair<std::string, std::string> attribute;
        if (!reader.text(attribute.first) || !reader.text(attribute.second)) return std::nullopt;
        manifest.attributes.push_back(std::move(attribute));
    }
    if (!reader.uint32(count)) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        VgroupRecord vgroup;
        uint32_t members = 0;
        if (!reader.int32(vgroup.ref) || !reader.text(vgroup.name) || !reader.uint32(members)) return std::nullopt;
        for (uint32_t m = 0; m < members; ++m) {
            std::pair<int32_t, int32_t> member;
            if (!reader.int32(member.first) || !reader.int32(member.second)) return std::nullopt;
            vgroup.members.push_back(member);
        }
        manifest.vgroups.push_back(std::move(vgroup));
    }
    uint32_t limit = 0;
    if (!reader.uint32(limit) || limit > static_cast<uint32_t>(store::Limit::Structure) ||
        !reader.uint(manifest.limit.needed, 8) || !reader.uint(manifest.limit.allowed, 8) ||
        !reader.text(manifest.limit.vgroup) || !reader.done()) {
        return std::nullopt;
    }
    manifest.limit.limit = static_cast<store::Limit>(limit);
    return manifest;
}

}  // namespace swathnote::update
