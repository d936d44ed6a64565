/*
 * Compares the swath fields that a StructMetadata.0 text describes with the datasets of the same
 * names, and phrases the refusal for the first that disagrees. shapeRefusal parses the text, looks
 * each field up in the open product and checks its rank before its sizes. Only on a size mismatch
 * does it parse the template as well, to learn whether the size came from the scan count;
 * sizeRefusal then chooses the wording. An empty string means there is nothing to refuse.
 */
#include "update/shape.hpp"

#include "attributes/attributes.hpp"
#include "hdf/dataset_info.hpp"
#include "messages/messages.hpp"
#include "template/structure.hpp"
#include "template/tokens.hpp"

namespace swathnote::update {

using messages::sayTo;

namespace {

constexpr char kScans[] = "Number of Scans";

// The line for a size that disagrees, naming the scan count where the size
// came from it.
std::string sizeRefusal(int32 sd_id, const std::string& path, const std::string& field, const std::string& dimension,
                        long long held, long long given, bool from_scans) {
    if (!from_scans) {
        return sayTo(messages::kMsgSizeDiffers, path.c_str(), field.c_str(), held, dimension.c_str(), given);
    }
    // `scans` is empty both when the attribute is absent and when no whole number can be had from
    // it. `info` tells the two apart for the end of the last message.
    const auto info = attributes::attributeInfo(sd_id, kScans);
    const auto stored = attributes::readAttribute(sd_id, kScans);
    const auto scans = stored ? attributes::firstIntValue(stored->type, stored->bytes, stored->count) : std::nullopt;
    if (scans) {
        return sayTo(messages::kMsgSizeDiffersScans, path.c_str(), field.c_str(), held, dimension.c_str(), given,
                     static_cast<int>(*scans));
    }
    return sayTo(messages::kMsgSizeDiffersNoScans, path.c_str(), field.c_str(), held, dimension.c_str(), given,
                 info ? "not a whole number" : "missing");
}

}  // namespace

std::string shapeRefusal(int32 sd_id, const std::string& path, std::string_view structure,
                         std::string_view template_text, const std::string& swath) {
    const auto described = tmpl::parseSwath(structure, swath);
    if (!described) return {};
    // The template is read only to phrase a refusal.
    const auto fromScans = [&](const std::string& name) {
        const auto templated = tmpl::parseSwath(template_text, swath);
        const tmpl::SwathDimension* source = templated ? templated->dimension(name) : nullptr;
        // The token survives only in the template's text; in the filled text the size is already a
        // plain number.
        return source && tmpl::holdsScanToken(source->size_text);
    };
    for (const tmpl::SwathField& field : described->fields) {
        const int32 index = SDnametoindex(sd_id, field.name.c_str());
        if (index == hdf::kFail) continue;
        hdf::SdDataset dataset{SDselect(sd_id, index)};
        const auto info = hdf::datasetInfo(dataset.id());
        // Without its rank and sizes there is nothing to compare, so the field is passed over like
        // an absent one.
        if (!info) continue;
        const auto rank = static_cast<int32>(info->dims.size());
        const std::vector<int32>& dims = info->dims;
        // Equal ranks are also what lets the loop below index `dims` by the field's own
        // dimensions.
        if (rank != static_cast<int32>(field.dims.size())) {
            return sayTo(messages::kMsgRankDiffers, path.c_str(), field.name.c_str(), static_cast<int>(rank),
                         static_cast<int>(field.dims.size()));
        }
        for (size_t i = 0; i < field.dims.size(); ++i) {
            const tmpl::SwathDimension* dimension = described->dimension(field.dims[i]);
            // The readers take an unknown dimension's size as -1; a first
            // dimension of size 0 is appendable, and sized by the dataset.
            const long long given = dimension ? dimension->size : -1;
            // For example, described sizes 0 and 1354 agree with a dataset of 2030 by 1354, but
            // 2030 and 0 do not.
            if (given == dims[i] || (i == 0 && given == 0)) continue;
            return sizeRefusal(sd_id, path, field.name, field.dims[i], dims[i], given, fromScans(field.dims[i]));
        }
    }
    return {};
}

}  // namespace swathnote::update
