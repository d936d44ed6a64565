#include "template/structure.hpp"

#include <cstdlib>

namespace swathnote::tmpl {

namespace {

// The text's lines, each without its line feed and its leading tabs.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        const size_t first = line.find_first_not_of('\t');
        lines.push_back(first == std::string_view::npos ? std::string_view() : line.substr(first));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The value of a "Key=Value" line of that key, or nullopt.
std::optional<std::string_view> valueOf(std::string_view line, std::string_view key) {
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') {
        return std::nullopt;
    }
    return line.substr(key.size() + 1);
}

// A quoted value without its quotes; an unquoted one as it stands.
std::string unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// ("a","b","c"): the names, each without the character at either end, as
// the readers take them.
std::vector<std::string> dimListOf(std::string_view value) {
    std::vector<std::string> names;
    if (value.size() < 2 || value.front() != '(' || value.back() != ')') return names;
    value = value.substr(1, value.size() - 2);
    while (true) {
        const size_t comma = value.find(',');
        names.push_back(unquoted(value.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return names;
}

}  // namespace

const SwathDimension* SwathStructure::dimension(std::string_view name) const {
    for (const SwathDimension& d : dimensions) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

std::optional<SwathStructure> parseSwath(std::string_view text, std::string_view swath) {
    const std::vector<std::string_view> lines = linesOf(text);
    // The swath's own group: from the GROUP=SWATH_n line before its name to
    // the matching END_GROUP.
    size_t begin = lines.size();
    std::string_view group;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = valueOf(lines[i], "GROUP")) group = *name;
        const auto name = valueOf(lines[i], "SwathName");
        if (name && unquoted(*name) == swath && group.substr(0, 6) == "SWATH_") {
            begin = i + 1;
            break;
        }
    }
    if (begin == lines.size()) return std::nullopt;

    SwathStructure structure;
    std::string_view in_group;
    SwathDimension dimension;
    SwathField field;
    bool in_object = false;
    for (size_t i = begin; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (const auto end = valueOf(line, "END_GROUP")) {
            if (*end == group) break;
            in_group = {};
            continue;
        }
        if (const auto name = valueOf(line, "GROUP")) {
            in_group = *name;
            continue;
        }
        if (valueOf(line, "OBJECT")) {
            in_object = true;
            dimension = {};
            field = {};
            field.geolocation = in_group == "GeoField";
            continue;
        }
        if (valueOf(line, "END_OBJECT")) {
            if (in_object && in_group == "Dimension" && !dimension.name.empty()) structure.dimensions.push_back(dimension);
            if (in_object && (in_group == "GeoField" || in_group == "DataField") && !field.name.empty()) {
                structure.fields.push_back(field);
            }
            in_object = false;
            continue;
        }
        if (!in_object) continue;
        if (const auto value = valueOf(line, "DimensionName")) dimension.name = unquoted(*value);
        if (const auto value = valueOf(line, "Size")) {
            dimension.size_text = std::string(*value);
            dimension.size = std::strtoll(dimension.size_text.c_str(), nullptr, 10);
        }
        if (const auto value = valueOf(line, in_group == "GeoField" ? "GeoFieldName" : "DataFieldName")) {
            field.name = unquoted(*value);
        }
        if (const auto value = valueOf(line, "DimList")) field.dims = dimListOf(*value);
    }
    return structure;
}

}  // namespace swathnote::tmpl
