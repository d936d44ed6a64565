#include "update/manifest.hpp"

namespace swathnote::update {

namespace {

void putUint(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void putText(std::string& out, std::string_view text) {
    putUint(out, static_cast<uint32_t>(text.size()));
    out += text;
}

void putNames(std::string& out, const std::vector<std::string>& names) {
    putUint(out, static_cast<uint32_t>(names.size()));
    for (const std::string& name : names) putText(out, name);
}

class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool uint(uint32_t& value) {
        if (bytes_.size() < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes_[i])) << (8 * i);
        bytes_.remove_prefix(4);
        return true;
    }
    bool int32(int32_t& value) {
        uint32_t raw = 0;
        if (!uint(raw)) return false;
        value = static_cast<int32_t>(raw);
        return true;
    }
    bool text(std::string& value) {
        uint32_t length = 0;
        if (!uint(length) || bytes_.size() < length) return false;
        value.assign(bytes_.substr(0, length));
        bytes_.remove_prefix(length);
        return true;
    }
    bool names(std::vector<std::string>& values) {
        uint32_t count = 0;
        if (!uint(count)) return false;
        values.resize(count > bytes_.size() ? 0 : count);
        for (std::string& value : values) {
            if (!text(value)) return false;
        }
        return values.size() == count;
    }
    bool done() const { return bytes_.empty(); }

  private:
    std::string_view bytes_;
};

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
    return out;
}

std::optional<Manifest> decodeManifest(std::string_view bytes) {
    Reader reader(bytes);
    Manifest manifest;
    uint32_t result = 0;
    uint32_t count = 0;
    if (!reader.uint(result) || result > static_cast<uint32_t>(Result::NoJournal)) return std::nullopt;
    manifest.result = static_cast<Result>(result);
    if (!reader.names(manifest.datasets) || !reader.names(manifest.globals) || !reader.uint(count)) {
        return std::nullopt;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::pair<std::string, std::string> attribute;
        if (!reader.text(attribute.first) || !reader.text(attribute.second)) return std::nullopt;
        manifest.attributes.push_back(std::move(attribute));
    }
    if (!reader.uint(count)) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        VgroupRecord vgroup;
        uint32_t members = 0;
        if (!reader.int32(vgroup.ref) || !reader.text(vgroup.name) || !reader.uint(members)) return std::nullopt;
        for (uint32_t m = 0; m < members; ++m) {
            std::pair<int32_t, int32_t> member;
            if (!reader.int32(member.first) || !reader.int32(member.second)) return std::nullopt;
            vgroup.members.push_back(member);
        }
        manifest.vgroups.push_back(std::move(vgroup));
    }
    if (!reader.done()) return std::nullopt;
    return manifest;
}

}  // namespace swathnote::update
