#include "update/metadata.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "messages/messages.hpp"
#include "attributes/attributes.hpp"
#include "store/room.hpp"
#include "hdf/dataset_info.hpp"
#include "hdf/scoped_id.hpp"
#include "platform/text_file.hpp"
#include "template/expand.hpp"
#include "update/dimensions.hpp"
#include "update/shape.hpp"
#include "update/swath.hpp"

namespace swathnote::update {

using messages::say;

namespace {

attributes::StoredAttribute asText(const std::string& text) {
    return {DFNT_CHAR8, static_cast<int32>(text.size()), text};
}

bool holdsText(int32 sd_id, const std::string& name, const std::string& text) {
    const auto stored = attributes::readAttribute(sd_id, name);
    return stored && stored->type == DFNT_CHAR8 && stored->bytes == text;
}

// Only the bytes before a zero byte count as the template's text.
std::string untilZero(std::string text) {
    text.resize(std::strlen(text.c_str()));
    return text;
}

void countWrite(const std::optional<attributes::StoredAttribute>& former, const std::string& name,
                const std::string& text, store::RunWrites& writes) {
    store::countAttribute(writes, former ? std::optional<uint64_t>(former->bytes.size()) : std::nullopt, name.size(),
                          text.size());
}

void writeVersion(int32 sd_id, std::FILE* out, Manifest& manifest, store::RunWrites& writes) {
    const std::string version = kHdfEosVersion;
    if (holdsText(sd_id, "HDFEOSVersion", version)) {
        manifest.attributes.emplace_back("HDFEOSVersion", version);
        return;
    }
    // Not blanked first: an attribute of another type or count is replaced
    // whole by the write.
    const auto former = attributes::readAttribute(sd_id, "HDFEOSVersion");
    if (attributes::writeAttribute(sd_id, "HDFEOSVersion", asText(version))) {
        countWrite(former, "HDFEOSVersion", version, writes);
        manifest.attributes.emplace_back("HDFEOSVersion", version);
    } else {
        say(out, messages::kMsgVersionNotWritten);
    }
}

// Why the swath the product will hold may not be stored: a field that
// disagrees with its StructMetadata.0, or a dimension that cannot get its
// name, as the line that says it. Empty when it may; the swath's dimensions
// then have their names, in the session, and what that adds to the store in
// `writes`.
std::string nameSwath(const hdf::ProductFile& product, const product::ProductProfile& profile,
                      const std::optional<std::string>& structure_template, Manifest& manifest,
                      store::RunWrites& writes) {
    if (profile.swathName.empty() || !structure_template) return {};
    const auto structure = attributes::readAttribute(product.sd(), kStructMetadata.name);
    if (structure && structure->type == DFNT_CHAR8) {
        std::string refusal = shapeRefusal(product.sd(), product.path(), untilZero(structure->bytes),
                                           *structure_template, profile.swathName);
        if (!refusal.empty()) return refusal;
    }
    // The names come from the text this run wrote.
    const auto written = std::find_if(manifest.attributes.begin(), manifest.attributes.end(),
                                      [](const auto& attribute) { return attribute.first == kStructMetadata.name; });
    if (written == manifest.attributes.end()) return {};
    DimensionPlan plan = planDimensionNames(product.sd(), product.path(), written->second, profile.swathName);
    if (!plan.refusal.empty()) return plan.refusal;
    if (!nameDimensions(plan)) return messages::sayTo(messages::kMsgLibraryCannotStore, product.path().c_str());
    if (!plan.renames.empty()) {
        writes.model_changed = true;
        writes.model_change += plan.model_change;
    }
    for (DimensionRename& rename : plan.renames) {
        manifest.dimensions.push_back({std::move(rename.field), rename.dimension, std::move(rename.name)});
    }
    return {};
}

// Why a store may not be made on what the product holds besides its swath,
// as the line that says it; empty when it may.
std::string refusalOf(const hdf::ProductFile& product, const std::vector<store::ModelVgroup>& model_with_attributes,
                      const store::RunWrites& writes) {
    if (writes.model_changed && !model_with_attributes.empty()) {
        const store::ModelVgroup& vgroup = model_with_attributes.front();
        return messages::sayTo(messages::kMsgModelAttributes, product.path().c_str(), vgroup.name.c_str(),
                               vgroup.cls.c_str());
    }
    return {};
}

}  // namespace

void recordContents(int32 sd_id, Manifest& manifest) {
    int32 datasets = 0;
    int32 globals = 0;
    if (SDfileinfo(sd_id, &datasets, &globals) == hdf::kFail) return;
    std::set<std::string> seen;
    for (int32 index = 0; index < datasets; ++index) {
        hdf::SdDataset dataset{SDselect(sd_id, index)};
        auto info = hdf::datasetInfo(dataset.id());
        if (!info || !seen.insert(info->name).second) continue;
        manifest.datasets.push_back({std::move(info->name), info->type, {info->dims.begin(), info->dims.end()}});
    }
    for (int32 index = 0; index < globals; ++index) {
        char name[H4_MAX_NC_NAME + 1] = {};
        int32 type = 0;
        int32 count = 0;
        if (SDattrinfo(sd_id, index, name, &type, &count) != hdf::kFail) manifest.globals.push_back({name, type, count});
    }
}

tmpl::TokenTable fillTokenTable(int32 sd_id, product::ProductKind kind) {
    const int32 scans = attributes::readIntAttribute(sd_id, "Number of Scans");
    const int32 geodim =
        kind == product::ProductKind::Level1B1km ? tmpl::kGeoDim1km : tmpl::kFramesPerScan;
    tmpl::TokenTable tokens;
    tmpl::storeTokens(tokens, scans, geodim);
    return tokens;
}

FilledTemplate fillTemplate(int32 sd_id, const std::string& templatePath, const tmpl::TokenTable& tokens,
                            const std::function<void(const std::string&)>& unresolved) {
    FilledTemplate filled;
    auto read = platform::readTextFile(templatePath);
    if (!read) return filled;
    filled.found = true;
    filled.read = std::move(*read);
    std::string text = untilZero(filled.read);
    const bool expanded =
        text.size() < tmpl::TEMPLATE_READ_LIMIT && tmpl::expandTokens(text, tokens) &&
        tmpl::expandAttributes(
            text, [sd_id](const std::string& name) { return attributes::attributeAsText(sd_id, name); }, unresolved);
    if (expanded && !text.empty() && text.size() <= kMaxAttributeCount) filled.text = std::move(text);
    return filled;
}

void writeMetadataAttribute(int32 sd_id, const std::string& templatePath, const tmpl::TokenTable& tokens,
                            const MetadataAttribute& attribute, std::FILE* out, Manifest& manifest,
                            store::RunWrites& writes, std::string* template_text) {
    FilledTemplate filled = fillTemplate(sd_id, templatePath, tokens, [out](const std::string& name) {
        say(out, messages::kMsgUnresolved, name.c_str());
    });
    if (!filled.found) {
        say(out, messages::kMsgTemplateMissing, templatePath.c_str(), attribute.word);
        return;
    }
    if (template_text) *template_text = std::move(filled.read);
    if (!filled.text) {
        say(out, messages::kMsgWriteFailed, attribute.word);
        return;
    }
    std::string text = std::move(*filled.text);

    if (!holdsText(sd_id, attribute.name, text)) {
        const auto former = attributes::readAttribute(sd_id, attribute.name);
        attributes::blankAttribute(sd_id, attribute.name);
        // Blanked, the model is written again whatever the write does.
        if (former) writes.model_changed = true;
        if (!attributes::writeAttribute(sd_id, attribute.name, asText(text))) {
            if (former) attributes::writeAttribute(sd_id, attribute.name, *former);
            say(out, messages::kMsgWriteFailed, attribute.word);
            return;
        }
        countWrite(former, attribute.name, text, writes);
    }
    if (std::strcmp(attribute.name, kStructMetadata.name) == 0) writes.structure_text = text.size();
    manifest.attributes.emplace_back(attribute.name, std::move(text));
    say(out, messages::kMsgWritten, attribute.word);
}

Result appendMetadata(const hdf::ProductFile& product, product::ProductKind kind,
                      const product::TemplateDirectory& templates, const store::Room& room,
                      const std::vector<store::ModelVgroup>& model_with_attributes, std::FILE* out,
                      Manifest& manifest) {
    const int32 sd = product.sd();
    recordContents(sd, manifest);
    store::RunWrites writes;
    writes.path = product.path().size();

    const tmpl::TokenTable tokens = fillTokenTable(sd, kind);
    const product::ProductProfile profile = product::ProductProfileTable(kind);
    // Read when there is one: a kind without, or without its template, has
    // its swath checked against nothing.
    std::optional<std::string> structure_template;
    if (!profile.structMetadata.empty()) {
        structure_template.emplace();
        writeVersion(sd, out, manifest, writes);
        writeMetadataAttribute(sd, templates.pathOf(profile.structMetadata), tokens, kStructMetadata, out,
                               manifest, writes, &*structure_template);
        if (structure_template->empty()) structure_template.reset();
    }
    if (!profile.coreMetadata.empty()) {
        writeMetadataAttribute(sd, templates.pathOf(profile.coreMetadata), tokens, kCoreMetadata, out, manifest,
                               writes);
    }
    if (!profile.archiveMetadata.empty()) {
        writeMetadataAttribute(sd, templates.pathOf(profile.archiveMetadata), tokens, kArchiveMetadata, out,
                               manifest, writes);
    }

    // Nothing is in the file yet: the attributes and the dimensions' names
    // wait for the end of the session and the vgroups for being detached.
    // Whether the store fits the format is told before either.
    const std::string swath_refusal = nameSwath(product, profile, structure_template, manifest, writes);
    bool checked = false;
    const MayStore may_store = [&] {
        checked = true;
        manifest.refusal = swath_refusal.empty() ? refusalOf(product, model_with_attributes, writes) : swath_refusal;
        if (!manifest.refusal.empty()) return false;
        manifest.limit = store::checkLimits(room, writes);
        return manifest.limit.limit == store::Limit::None;
    };
    Result result = buildSwathStructure(product.path(), kind, templates, sd, out, manifest, writes, may_store);
    if (!checked && !may_store()) result = Result::Refused;
    std::fflush(out);
    return result;
}

}  // namespace swathnote::update
