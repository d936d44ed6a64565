#include "update/manifest.hpp"

#include "store/bytes.hpp"

namespace swathnote::update {

namespace {

using store::ByteReader;
using store::putText;

void putUint(std::string& out, uint32_t value) { store::putUint(out, value, 4); }

void putLimit(std::string& out, const store::LimitCheck& limit) {
    store::putUint(out, static_cast<uint32_t>(limit.limit), 4);
    store::putUint(out, limit.needed, 8);
    store::putUint(out, limit.allowed, 8);
    putText(out, limit.vgroup);
}

bool readLimit(ByteReader& reader, store::LimitCheck& limit) {
    uint32_t which = 0;
    if (!reader.uint32(which) || which > static_cast<uint32_t>(store::Limit::Structure) ||
        !reader.uint(limit.needed, 8) || !reader.uint(limit.allowed, 8) || !reader.text(limit.vgroup)) {
        return false;
    }
    limit.limit = static_cast<store::Limit>(which);
    return true;
}

// A count of records, each taking at least `smallest` bytes.
bool readCount(ByteReader& reader, uint32_t& count, size_t smallest) {
    return reader.uint32(count) && count <= reader.left() / smallest;
}

}  // namespace

std::string encodeManifest(const Manifest& manifest) {
    std::string out;
    putUint(out, static_cast<uint32_t>(manifest.result));
    putUint(out, static_cast<uint32_t>(manifest.datasets.size()));
    for (const DatasetRecord& dataset : manifest.datasets) {
        putText(out, dataset.name);
        putUint(out, static_cast<uint32_t>(dataset.type));
        putUint(out, static_cast<uint32_t>(dataset.dims.size()));
        for (const int32_t dim : dataset.dims) putUint(out, static_cast<uint32_t>(dim));
    }
    putUint(out, static_cast<uint32_t>(manifest.globals.size()));
    for (const GlobalRecord& global : manifest.globals) {
        putText(out, global.name);
        putUint(out, static_cast<uint32_t>(global.type));
        putUint(out, static_cast<uint32_t>(global.count));
    }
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
    putUint(out, static_cast<uint32_t>(manifest.dimensions.size()));
    for (const DimensionRecord& dimension : manifest.dimensions) {
        putText(out, dimension.dataset);
        putUint(out, static_cast<uint32_t>(dimension.dimension));
        putText(out, dimension.name);
    }
    putLimit(out, manifest.limit);
    putText(out, manifest.refusal);
    return out;
}

std::optional<Manifest> decodeManifest(std::string_view bytes) {
    ByteReader reader(bytes);
    Manifest manifest;
    uint32_t result = 0;
    uint32_t count = 0;
    if (!reader.uint32(result) || result > static_cast<uint32_t>(Result::Refused)) return std::nullopt;
    manifest.result = static_cast<Result>(result);
    if (!readCount(reader, count, 12)) return std::nullopt;
    manifest.datasets.resize(count);
    for (DatasetRecord& dataset : manifest.datasets) {
        uint32_t dims = 0;
        if (!reader.text(dataset.name) || !reader.int32(dataset.type) || !readCount(reader, dims, 4)) {
            return std::nullopt;
        }
        dataset.dims.resize(dims);
        for (int32_t& dim : dataset.dims) reader.int32(dim);
    }
    if (!readCount(reader, count, 12)) return std::nullopt;
    manifest.globals.resize(count);
    for (GlobalRecord& global : manifest.globals) {
        if (!reader.text(global.name) || !reader.int32(global.type) || !reader.int32(global.count)) {
            return std::nullopt;
        }
    }
    if (!reader.uint32(count)) return std::nullopt;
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
    if (!readCount(reader, count, 12)) return std::nullopt;
    manifest.dimensions.resize(count);
    for (DimensionRecord& dimension : manifest.dimensions) {
        if (!reader.text(dimension.dataset) || !reader.int32(dimension.dimension) || !reader.text(dimension.name)) {
            return std::nullopt;
        }
    }
    if (!readLimit(reader, manifest.limit) || !reader.text(manifest.refusal) || !reader.done()) {
        return std::nullopt;
    }
    return manifest;
}

namespace {

void putNames(std::string& out, const std::vector<std::string>& names) {
    putUint(out, static_cast<uint32_t>(names.size()));
    for (const std::string& name : names) putText(out, name);
}

bool readNames(ByteReader& reader, std::vector<std::string>& names) {
    uint32_t count = 0;
    if (!readCount(reader, count, 4)) return false;
    names.resize(count);
    for (std::string& name : names) {
        if (!reader.text(name)) return false;
    }
    return true;
}

}  // namespace

std::string encodeInspection(const Inspection& inspection) {
    std::string out;
    putUint(out, static_cast<uint32_t>(inspection.state));
    putUint(out, static_cast<uint32_t>(inspection.need));
    putNames(out, inspection.names);
    putNames(out, inspection.own_names);
    putText(out, inspection.refusal);
    putLimit(out, inspection.limit);
    return out;
}

std::optional<Inspection> decodeInspection(std::string_view bytes) {
    ByteReader reader(bytes);
    Inspection inspection;
    uint32_t state = 0;
    uint32_t need = 0;
    if (!reader.uint32(state) || state > static_cast<uint32_t>(Inspection::State::Refused) || !reader.uint32(need) ||
        need > static_cast<uint32_t>(Inspection::Need::UnnamedDimensions) || !readNames(reader, inspection.names) ||
        !readNames(reader, inspection.own_names) || !reader.text(inspection.refusal) ||
        !readLimit(reader, inspection.limit) || !reader.done()) {
        return std::nullopt;
    }
    inspection.state = static_cast<Inspection::State>(state);
    inspection.need = static_cast<Inspection::Need>(need);
    return inspection;
}

}  // namespace swathnote::update
