#pragma once
// A product's field list (its .DataVGroup template, read as text): the names
// of the datasets that go into the swath's "Data Fields".

#include <string>
#include <string_view>
#include <vector>

namespace swathnote::platform {

// One name a line, the line feed not included; a zero byte ends its line's
// name. A last line without a line feed is a name; the text after a final
// line feed is not, so "a\n" is one name and "\n" one empty name.
std::vector<std::string> fieldNames(std::string_view text);

}  // namespace swathnote::platform
