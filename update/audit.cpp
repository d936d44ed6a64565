/*
 * Predicts what a run would do to a product: whether it is already converted, what it still needs,
 * or why the run would be refused. The metadata texts are filled as a run would fill them and
 * compared with the stored attributes, then the swath's vgroups and dimension names are checked.
 * The first need found decides what is reported, and a later refusal or crossed limit overrides
 * the state. The filled StructMetadata text feeds the dimension plan, the shape check and the size
 * estimate, so it has to be settled before them.
 */
#include "update/audit.hpp"

#include <algorithm>
#include <cstring>

#include "attributes/attributes.hpp"
#include "hdf/scoped_id.hpp"
#include "messages/messages.hpp"
#include "platform/field_list.hpp"
#include "platform/text_file.hpp"
#include "update/dimensions.hpp"
#include "update/metadata.hpp"
#include "update/shape.hpp"
#include "update/swath.hpp"

namespace swathnote::update {

namespace {

using State = Inspection::State;
using Need = Inspection::Need;

// An attribute a run writes, with the text it would write.
struct Wanted {
    std::string name;
    std::string text;
};

// The texts a run would write, as it would fill them now: HDFEOSVersion for
// a kind with a swath, and each metadata template that is there and can be
// written.
std::vector<Wanted> wantedTexts(int32 sd_id, product::ProductKind kind, const product::TemplateDirectory& templates,
                                std::string& structure_template) {
    const product::ProductProfile profile = product::ProductProfileTable(kind);
    const tmpl::TokenTable tokens = fillTokenTable(sd_id, kind);
    std::vector<Wanted> wanted;
    if (!profile.structMetadata.empty()) wanted.push_back({"HDFEOSVersion", kHdfEosVersion});
    const std::pair<const std::string*, const MetadataAttribute*> metadata[] = {
        {&profile.structMetadata, &kStructMetadata},
        {&profile.coreMetadata, &kCoreMetadata},
        {&profile.archiveMetadata, &kArchiveMetadata}};
    for (const auto& [file, attribute] : metadata) {
        if (file->empty()) continue;
        // The callback ignores the strings it is handed, so filling a template here reports
        // nothing through it.
        FilledTemplate filled = fillTemplate(sd_id, templates.pathOf(*file), tokens, [](const std::string&) {});
        // Comparing addresses is enough, since the table above points at these same objects. The
        // template is handed out once it is found, even when no text could be filled from it;
        // inspect() then checks its shape against the stored text.
        if (attribute == &kStructMetadata && filled.found) structure_template = filled.read;
        if (filled.text) wanted.push_back({attribute->name, std::move(*filled.text)});
    }
    return wanted;
}

// The fields of the swath that the product holds and the swath does not:
// Latitude and Longitude in "Geolocation Fields", the field list's in "Data
// Fields". NoSwath when it has no swath, or one without its three vgroups.
Need swathNeeds(const hdf::ProductFile& product, product::ProductKind kind,
                const product::TemplateDirectory& templates, std::vector<std::string>& missing) {
    const product::ProductProfile profile = product::ProductProfileTable(kind);
    hdf::VFile file(product.path().c_str(), DFACC_READ);
    // Vfind returns 0 when no vgroup has the name, so a file that cannot be opened and a swath
    // that is absent both end as NoSwath.
    const int32 found = file.valid() ? Vfind(file.id(), profile.swathName.c_str()) : 0;
    if (found == 0) return Need::NoSwath;
    hdf::Vgroup swath{Vattach(file.id(), found, "r")};
    const int32 geolocation = swath.valid() ? findMember(file.id(), swath.id(), kGeolocationFields) : 0;
    const int32 data = swath.valid() ? findMember(file.id(), swath.id(), kDataFields) : 0;
    const int32 attributes = swath.valid() ? findMember(file.id(), swath.id(), kSwathAttributes) : 0;
    if (geolocation == 0 || data == 0 || attributes == 0) return Need::NoSwath;

    // Appends to `missing` the names that have a dataset in the product but no link to it in the
    // vgroup. A name without a dataset is skipped, as there is nothing to link. If the vgroup
    // cannot be attached, each name that has a dataset counts as missing.
    const auto lacking = [&](int32 child, const std::vector<std::string>& names) {
        hdf::Vgroup vgroup{Vattach(file.id(), child, "r")};
        for (const std::string& name : names) {
            const int32 reference = datasetReference(product.sd(), name);
            if (reference == hdf::kFail) continue;
            if (!vgroup.valid() || Vinqtagref(vgroup.id(), DFTAG_NDG, reference) != TRUE) missing.push_back(name);
        }
    };
    lacking(geolocation, {"Latitude", "Longitude"});
    if (!profile.dataVGroup.empty()) {
        // A field list that cannot be read leaves the data fields unchecked; they are then not
        // reported as missing.
        if (const auto list = platform::readTextFile(templates.pathOf(profile.dataVGroup))) {
            lacking(data, platform::fieldNames(*list));
        }
    }
    return missing.empty() ? Need::None : Need::MissingFields;
}

// What a run's store would write, as the store's limits check counts it:
// the attributes that change, and the swath's vgroups made whole.
store::RunWrites writesOf(int32 sd_id, const std::string& path, const std::vector<Wanted>& changing,
                          bool swath_built, const std::string& swath_name, uint64_t fields, uint64_t structure) {
    store::RunWrites writes;
    writes.path = path.size();
    writes.structure_text = structure;
    for (const Wanted& attribute : changing) {
        // The former size is passed along with the new one, so that replacing an attribute can be
        // counted differently from adding one; nullopt stands for an attribute not there yet.
        const auto former = attributes::readAttribute(sd_id, attribute.name);
        store::countAttribute(writes, former ? std::optional<uint64_t>(former->bytes.size()) : std::nullopt,
                              attribute.name.size(), attribute.text.size());
    }
    // The member counts are 2 for Latitude and Longitude, the length of the field list for the
    // data vgroup, none for the attributes vgroup, and 3 for the swath, which holds the other
    // three.
    if (swath_built) {
        const uint64_t child = std::strlen(kChildClass);
        store::countVgroup(writes, true, 0, 2, kGeolocationFields, child, 0);
        store::countVgroup(writes, true, 0, fields, kDataFields, child, 0);
        store::countVgroup(writes, true, 0, 0, kSwathAttributes, child, 0);
        store::countVgroup(writes, true, 0, 3, swath_name, std::strlen(kSwathClass), 0);
    }
    return writes;
}

}  // namespace

// An empty string means the screen found no reason to refuse. An object past the end is reported
// ahead of a missing member, so a product with both gets only the first line.
std::string screenRefusal(const std::string& path, const std::optional<store::Screen>& screen) {
    if (!screen) return messages::sayTo(messages::kMsgLibraryCannotStore, path.c_str());
    if (screen->past_end) {
        return messages::sayTo(messages::kMsgVgroupPastEnd, path.c_str(), unsigned{screen->past_end->ref},
                               unsigned{screen->past_end->length});
    }
    if (screen->missing) {
        const store::MissingMember& missing = *screen->missing;
        return messages::sayTo(messages::kMsgMissingMember, path.c_str(), missing.vgroup.c_str(),
                               unsigned{missing.vgroup_ref}, unsigned{missing.tag}, unsigned{missing.ref});
    }
    return {};
}

Inspection inspect(const hdf::ProductFile& product, product::ProductKind kind,
                   const product::TemplateDirectory& templates, const store::Room& room, const store::Screen& screen) {
    Inspection inspection;
    const int32 sd_id = product.sd();
    const std::string& path = product.path();
    // Every run screens the product first.
    inspection.refusal = screenRefusal(path, screen);
    if (!inspection.refusal.empty()) {
        inspection.state = State::Refused;
        return inspection;
    }

    std::string structure_template;
    const std::vector<Wanted> wanted = wantedTexts(sd_id, kind, templates, structure_template);
    std::vector<Wanted> changing;
    bool any_held = false;
    for (const Wanted& attribute : wanted) {
        const auto stored = attributes::readAttribute(sd_id, attribute.name);
        // Held in whatever type or text: one stored attribute, even an outdated one, is enough to
        // rule out NoMetadata below.
        any_held = any_held || stored.has_value();
        // The bytes must match exactly, length included: a stored "abc" followed by a NUL is 4
        // bytes against the 3 wanted, and so counts as a change.
        if (stored && stored->type == DFNT_CHAR8 && stored->bytes == attribute.text) continue;
        changing.push_back(attribute);
        inspection.names.push_back(attribute.name);
    }

    const product::ProductProfile profile = product::ProductProfileTable(kind);
    // The StructMetadata.0 the product would hold after a run: the text a
    // run writes, or the one it holds where a run writes none.
    std::string structure;
    bool structure_written = false;
    for (const Wanted& attribute : wanted) {
        if (attribute.name == kStructMetadata.name) {
            structure = attribute.text;
            structure_written = true;
        }
    }
    if (!structure_written) {
        if (const auto stored = attributes::readAttribute(sd_id, kStructMetadata.name)) {
            // Cuts the stored text at its first NUL, dropping any padding; without a NUL, find()
            // gives npos and substr() keeps the whole text.
            structure = stored->bytes.substr(0, stored->bytes.find('\0'));
        }
    }
    // The names a run would give the swath's dimensions, from the text it
    // writes.
    const DimensionPlan dimensions = profile.swathName.empty() || !structure_written
                                         ? DimensionPlan{}
                                         : planDimensionNames(sd_id, path, structure, profile.swathName);
    // Lists each field once, in order of first appearance: items for the fields A, A, B give A, B,
    // as a field can have several dimensions in the plan.
    const auto fieldsOf = [](const auto& list) {
        std::vector<std::string> fields;
        for (const auto& item : list) {
            if (std::find(fields.begin(), fields.end(), item.field) == fields.end()) fields.push_back(item.field);
        }
        return fields;
    };

    std::vector<std::string> missing;
    Need need = !wanted.empty() && !any_held ? Need::NoMetadata : Need::None;
    // Worked out even when NoMetadata is already the need, because the limits check below still
    // has to know whether the swath would be built.
    const Need swath = profile.swathName.empty() ? Need::None : swathNeeds(product, kind, templates, missing);
    if (need == Need::None) need = swath;
    // A refusal in the plan counts as a need too. Without it a product with nothing else to change
    // would return as Converted before the refusal is looked at.
    if (need == Need::None && (!dimensions.renames.empty() || !dimensions.refusal.empty())) {
        need = Need::UnnamedDimensions;
    }
    if (need != Need::None) {
        inspection.state = State::NeedsRun;
        inspection.need = need;
        // Replaces the attribute names gathered above: they are reported only for OtherMetadata.
        // NoMetadata and NoSwath carry no names.
        inspection.names = need == Need::MissingFields          ? missing
                           : need == Need::UnnamedDimensions ? fieldsOf(dimensions.renames)
                                                             : std::vector<std::string>{};
    } else if (!changing.empty()) {
        inspection.state = State::OtherMetadata;
    }
    // Reached with Converted only when no need was found and no text differs, so the checks on
    // what a run would refuse are skipped.
    if (inspection.state == State::Converted) {
        inspection.own_names = fieldsOf(dimensions.kept);
        return inspection;
    }

    // What a run would refuse, before anything is written: the swath's
    // fields against the StructMetadata.0 the product would hold, names its
    // dimensions cannot get, a model written again that would lose
    // attributes, the format's limits.
    std::string refusal;
    // Without a template there is nothing to compare the fields with, and the shape check is left
    // out.
    if (!profile.swathName.empty() && !structure_template.empty()) {
        refusal = shapeRefusal(sd_id, path, structure, structure_template, profile.swathName);
    }
    if (refusal.empty()) refusal = dimensions.refusal;
    const bool model_changes = !changing.empty() || !dimensions.renames.empty();
    if (refusal.empty() && model_changes && !screen.with_attributes.empty()) {
        // Only the first such vgroup is named; the test above ensures there is one.
        const store::ModelVgroup& vgroup = screen.with_attributes.front();
        refusal = messages::sayTo(messages::kMsgModelAttributes, path.c_str(), vgroup.name.c_str(), vgroup.cls.c_str());
    }
    if (refusal.empty()) {
        uint64_t fields = 0;
        if (!profile.dataVGroup.empty()) {
            if (const auto list = platform::readTextFile(templates.pathOf(profile.dataVGroup))) {
                // Counts every name in the list, whether or not the product has that dataset: with
                // 5 names listed and 3 present, 5 are counted. A list that cannot be read counts
                // as 0.
                fields = platform::fieldNames(*list).size();
            }
        }
        // Uses `swath` rather than `need`, which may say NoMetadata and hide a swath problem.
        // Missing fields count the same as a missing swath: all four vgroups.
        const bool swath_built = !profile.swathName.empty() && swath != Need::None;
        store::RunWrites writes =
            writesOf(sd_id, path, changing, swath_built, profile.swathName, fields, structure.size());
        if (!dimensions.renames.empty()) {
            writes.model_changed = true;
            writes.model_change += dimensions.model_change;
        }
        const store::LimitCheck limit = store::checkLimits(room, writes);
        // The limit is kept as figures instead of text, and is checked only while there is no
        // refusal, so this function never sets both.
        if (limit.limit != store::Limit::None) {
            inspection.state = State::Refused;
            inspection.limit = limit;
        }
    }
    if (!refusal.empty()) {
        // Only the state is overridden; the need and names found earlier stay in the result.
        inspection.state = State::Refused;
        inspection.refusal = std::move(refusal);
    }
    return inspection;
}

}  // namespace swathnote::update
