#include "template/structure.hpp"

#include <algorithm>
#include <cstdlib>

namespace swathnote::tmpl {

namespace {

// A quoted value without its quotes; an unquoted one as it stands.
std::string_view unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// ("a","b","c"): the names, each without the character at either end, as
// the readers take them.
std::vector<std::string> dimListOf(std::string_view value) {
    std::vector<std::string> names;
    if (value.size() < 2 || value.front() != '(' || value.back() != ')') return names;
    value = value.substr(1, value.size() - 2);
    while (true) {
        const size_t comma = value.find(',');
        names.emplace_back(unquoted(value.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return names;
}

// The text's "Key=Value" lines, one at a time, each without its line feed
// and its leading tabs; a line without "=" has an empty key.
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool next(std::string_view& key, std::string_view& value) {
        if (at_ >= text_.size()) return false;
        const size_t end = std::min(text_.find('\n', at_), text_.size());
        std::string_view line = text_.substr(at_, end - at_);
        at_ = end + 1;
        const size_t first = line.find_first_not_of('\t');
        line.remove_prefix(first == std::string_view::npos ? line.size() : first);
        const size_t equals = line.find('=');
        key = equals == std::string_view::npos ? std::string_view() : line.substr(0, equals);
        value = equals == std::string_view::npos ? line : line.substr(equals + 1);
        return true;
    }

  private:
    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

const SwathDimension* SwathStructure::dimension(std::string_view name) const {
    for (const SwathDimension& d : dimensions) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

std::optional<SwathStructure> parseSwath(std::string_view text, std::string_view swath) {
    Lines lines(text);
    std::string_view key;
    std::string_view value;
    // The swath's own group: from the GROUP=SWATH_n line before its name to
    // the matching END_GROUP.
    std::string_view group;
    bool found = false;
    while (!found && lines.next(key, value)) {
        if (key == "GROUP") group = value;
        found = key == "SwathName" && unquoted(value) == swath && group.substr(0, 6) == "SWATH_";
    }
    if (!found) return std::nullopt;

    SwathStructure structure;
    std::string_view in_group;
    SwathDimension dimension;
    SwathField field;
    bool in_object = false;
    while (lines.next(key, value)) {
        if (key == "END_GROUP") {
            if (value == group) break;
            in_group = {};
        } else if (key == "GROUP") {
            in_group = value;
        } else if (key == "OBJECT") {
            in_object = true;
            dimension = {};
            field = {};
            field.geolocation = in_group == "GeoField";
        } else if (key == "END_OBJECT") {
            if (in_object && in_group == "Dimension" && !dimension.name.empty()) structure.dimensions.push_back(dimension);
            if (in_object && (in_group == "GeoField" || in_group == "DataField") && !field.name.empty()) {
                structure.fields.push_back(field);
            }
            in_object = false;
        } else if (!in_object) {
        } else if (key == "DimensionName") {
            dimension.name = unquoted(value);
        } else if (key == "Size") {
            dimension.size_text = value;
            dimension.size = std::strtoll(dimension.size_text.c_str(), nullptr, 10);
        } else if (key == (field.geolocation ? "GeoFieldName" : "DataFieldName")) {
            field.name = unquoted(value);
        } else if (key == "DimList") {
            field.dims = dimListOf(value);
        }
    }
    return structure;
}

}  // namespace swathnote::tmpl
