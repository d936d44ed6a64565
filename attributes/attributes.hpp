#pragma once
// Global attributes of the open product, through its scientific-data
// interface identifier. Names match exactly, case included. Nothing here
// prints; absence and failure come back as -1, the empty string or nullopt.

#include <hdf.h>

#include <optional>
#include <string>

#include "attributes/render.hpp"

namespace swathnote::attributes {

// An attribute as stored: number type, value count and the values' bytes.
struct StoredAttribute {
    int32 type = 0;
    int32 count = 0;
    std::string bytes;
};

// Where the attribute is, its number type and count; nullopt when it is
// absent or its information cannot be read.
struct AttributeInfo {
    int32 index = 0;
    int32 type = 0;
    int32 count = 0;
};
std::optional<AttributeInfo> attributeInfo(int32 sd_id, const std::string& name);

// The attribute as stored, or nullopt when it is absent, of an unsupported
// type, or cannot be read.
std::optional<StoredAttribute> readAttribute(int32 sd_id, const std::string& name);

// The first value as a 32-bit signed integer, or -1.
int32 readIntAttribute(int32 sd_id, const std::string& name);

// The attribute rendered as text, or the empty string.
std::string attributeAsText(int32 sd_id, const std::string& name);

// Overwrites an existing attribute with zeros of its own type and count. An
// absent attribute, or one of an unsupported type, is left as it is.
void blankAttribute(int32 sd_id, const std::string& name);

// Writes the attribute; false when the library refuses.
bool writeAttribute(int32 sd_id, const std::string& name, const StoredAttribute& value);

}  // namespace swathnote::attributes
