#pragma once
// What a StructMetadata.0 text says of one swath: its dimensions with their
// sizes and its fields with their dimension lists, read as the HDF-EOS2
// readers read it (lines "Key=Value", tab-indented, in the groups
// "Dimension", "GeoField" and "DataField" of the swath's own group). Pure
// text: a template as a station wrote it, placeholders and all, reads the
// same way, a value then being the placeholder's text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace swathnote::tmpl {

struct SwathDimension {
    std::string name;
    std::string size_text;  // the value as written: a number, or in a template a placeholder
    int64_t size = 0;       // the number the readers take from it (as atol would)
};

struct SwathField {
    std::string name;
    bool geolocation = false;       // of "GeoField", else of "DataField"
    std::vector<std::string> dims;  // the dimension list, slowest first
};

struct SwathStructure {
    std::vector<SwathDimension> dimensions;
    std::vector<SwathField> fields;

    // The dimension of that name, or nullptr (the readers then take -1 as
    // its size).
    const SwathDimension* dimension(std::string_view name) const;
};

// The swath named `swath` in `text`; nullopt when the text holds no swath of
// that name.
std::optional<SwathStructure> parseSwath(std::string_view text, std::string_view swath);

}  // namespace swathnote::tmpl
