#pragma once
// Whether the swath a run describes agrees with the datasets it links: every
// swath field the product holds has the rank, and along each dimension the
// size, that the product's StructMetadata.0 gives it. Readers take the sizes
// from StructMetadata.0, allocate by them and read by the dataset's own: a
// size that disagrees has them read past what they allocated. Checked before
// anything is written, so that a product that disagrees is left as it was.

#include <hdf.h>

#include <string>
#include <string_view>

namespace swathnote::update {

// The line that refuses the product at `path`, open as `sd_id`, for the
// first swath field (in the order StructMetadata.0 lists them) whose dataset
// disagrees with `structure`, the StructMetadata.0 text it will hold;
// `template_text` is that text's template, which tells a size that came from
// the scan count. Empty when every field it holds agrees, and when the text
// describes no swath named `swath`. Fields the product does not hold are not
// checked.
std::string shapeRefusal(int32 sd_id, const std::string& path, std::string_view structure,
                         std::string_view template_text, const std::string& swath);

}  // namespace swathnote::update
