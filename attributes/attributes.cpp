#include "attributes/attributes.hpp"

#include "hdf/scoped_id.hpp"

namespace swathnote::attributes {

std::optional<AttributeInfo> attributeInfo(int32 sd_id, const std::string& name) {
    const int32 index = SDfindattr(sd_id, name.c_str());
    if (index == hdf::kFail) return std::nullopt;
    char found_name[H4_MAX_NC_NAME + 1] = {};
    AttributeInfo info{index, 0, 0};
    if (SDattrinfo(sd_id, index, found_name, &info.type, &info.count) == hdf::kFail) return std::nullopt;
    return info;
}

std::optional<StoredAttribute> readAttribute(int32 sd_id, const std::string& name) {
    const auto info = attributeInfo(sd_id, name);
    if (!info) return std::nullopt;
    const int size = numberTypeSize(info->type);
    if (size == 0 || info->count < 0) return std::nullopt;

    StoredAttribute value{info->type, info->count,
                          std::string(static_cast<std::size_t>(size) * info->count, '\0')};
    if (!value.bytes.empty() && SDreadattr(sd_id, info->index, value.bytes.data()) == hdf::kFail) {
        return std::nullopt;
    }
    return value;
}

int32 readIntAttribute(int32 sd_id, const std::string& name) {
    const auto value = readAttribute(sd_id, name);
    if (!value) return -1;
    return firstIntValue(value->type, value->bytes, value->count).value_or(-1);
}

std::string attributeAsText(int32 sd_id, const std::string& name) {
    const auto value = readAttribute(sd_id, name);
    if (!value) return {};
    return renderValues(value->type, value->bytes, value->count);
}

void blankAttribute(int32 sd_id, const std::string& name) {
    const auto info = attributeInfo(sd_id, name);
    if (!info) return;
    const int size = numberTypeSize(info->type);
    if (size == 0 || info->count < 0) return;
    const std::string zeros(static_cast<std::size_t>(size) * info->count, '\0');
    SDsetattr(sd_id, name.c_str(), info->type, info->count, zeros.data());
}

bool writeAttribute(int32 sd_id, const std::string& name, const StoredAttribute& value) {
    return SDsetattr(sd_id, name.c_str(), value.type, value.count, value.bytes.data()) != hdf::kFail;
}

}  // namespace swathnote::attributes
