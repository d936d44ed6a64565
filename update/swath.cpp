/*
 * Builds or completes the swath's vgroups in memory, links the product's datasets into them, and
 * lets them be written only once the caller agrees. buildSwathStructure attaches the swath and its
 * three children, and fills them through linkGeolocationFields and populateDataFields, which turn
 * dataset names into reference numbers. It then adds up what detaching would write and asks
 * `may_store`. On yes, each vgroup is recorded in the manifest before it is detached, children
 * first; on no, the handles are released without detaching.
 */
#include "update/swath.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "messages/messages.hpp"
#include "hdf/scoped_id.hpp"
#include "platform/field_list.hpp"
#include "platform/text_file.hpp"

namespace swathnote::update {

using messages::say;

namespace {

bool holdsDataset(int32 vgroup, int32 reference) {
    // The tag must be the one the links are added with, since membership is a match on the tag and
    // reference pair.
    return Vinqtagref(vgroup, DFTAG_NDG, reference) == TRUE;
}

// The vgroup with its members as they stand.
VgroupRecord record(int32 vgroup, const char* name) {
    return {VQueryref(vgroup), name, vgroupMembers(vgroup)};
}

// Vattach's reference for a vgroup: the one found, or -1 to create one.
int32 attachReference(int32 found) { return found == 0 ? -1 : found; }

void nameVgroup(int32 vgroup, const char* name, const char* cls) {
    Vsetname(vgroup, name);
    Vsetclass(vgroup, cls);
}

}  // namespace

// An index is only a position within the open session; the reference number identifies the dataset
// in the file, and is what a vgroup stores.
int32 datasetReference(int32 sd_id, const std::string& name) {
    const int32 index = SDnametoindex(sd_id, name.c_str());
    if (index == hdf::kFail) return hdf::kFail;
    hdf::SdDataset dataset{SDselect(sd_id, index)};
    return dataset.valid() ? SDidtoref(dataset.id()) : hdf::kFail;
}

// Searching the parent's own members, not the whole file, matters because other swaths may hold
// children with the same names, such as "Data Fields". A result of 0 cannot be mistaken for a
// vgroup, as HDF reference numbers start at 1.
int32 findMember(int32 file_id, int32 parent, const char* name) {
    for (const auto& [tag, ref] : vgroupMembers(parent)) {
        if (tag != DFTAG_VG) continue;
        hdf::Vgroup member{Vattach(file_id, ref, "r")};
        if (member.valid() && vgroupName(member.id()) == name) return ref;
    }
    return 0;
}

std::string vgroupName(int32 vgroup) {
    uint16 length = 0;
    if (Vgetnamelen(vgroup, &length) == hdf::kFail) return {};
    // The reported length leaves out the terminator that Vgetname writes: "Data Fields" has 11
    // characters and needs a buffer of 12, which is cut back to 11 below.
    std::string name(length + 1u, '\0');
    if (Vgetname(vgroup, name.data()) == hdf::kFail) return {};
    name.resize(std::strlen(name.c_str()));
    return name;
}

std::vector<std::pair<int32_t, int32_t>> vgroupMembers(int32 vgroup) {
    std::vector<std::pair<int32_t, int32_t>> members;
    const int32 count = Vntagrefs(vgroup);
    if (count <= 0) return members;
    std::vector<int32> tags(static_cast<std::size_t>(count));
    std::vector<int32> refs(static_cast<std::size_t>(count));
    const int32 listed = Vgettagrefs(vgroup, tags.data(), refs.data(), count);
    // The loop runs to the number actually listed, so a failed call, which returns -1, gives an
    // empty result.
    for (int32 i = 0; i < listed; ++i) members.emplace_back(tags[i], refs[i]);
    return members;
}

bool linkGeolocationFields(int32 sd_id, int32 geolocation, uint64_t& linked) {
    for (const char* name : {"Latitude", "Longitude"}) {
        const int32 reference = datasetReference(sd_id, name);
        if (reference == hdf::kFail) return false;
        // A link that already exists or that the library refuses is not counted, and does not stop
        // the other field from being tried.
        if (!holdsDataset(geolocation, reference) && Vaddtagref(geolocation, DFTAG_NDG, reference) != hdf::kFail) {
            ++linked;
        }
    }
    return true;
}

Result populateDataFields(product::ProductKind kind, const product::TemplateDirectory& templates,
                          int32 sd_id, int32 data, bool completing, std::FILE* out, uint64_t& linked) {
    const std::string list = product::ProductProfileTable(kind).dataVGroup;
    // A product without a field list has nothing to link here, which counts as success.
    if (list.empty()) return Result::Complete;
    const std::string path = templates.pathOf(list);
    const auto text = platform::readTextFile(path);
    if (!text) {
        say(out, messages::kMsgFieldListMissing, path.c_str());
        return Result::FieldListMissing;
    }

    say(out, messages::kMsgPopulating);
    for (const std::string& name : platform::fieldNames(*text)) {
        say(out, messages::kMsgField, name.c_str());
        // Absence is tested apart from linking so that it gets its own message; the remaining
        // names are still tried.
        if (SDnametoindex(sd_id, name.c_str()) == hdf::kFail) {
            say(out, messages::kMsgFieldAbsent);
            continue;
        }
        const int32 reference = datasetReference(sd_id, name);
        // The order of the tests matters: a failed lookup never reaches Vaddtagref, and membership
        // is asked about only in a vgroup that existed before. A dataset already held is therefore
        // reported as not linked and adds nothing to `linked`.
        const bool added = reference != hdf::kFail && !(completing && holdsDataset(data, reference)) &&
                           Vaddtagref(data, DFTAG_NDG, reference) != hdf::kFail;
        if (added) ++linked;
        say(out, added ? messages::kMsgFieldLinked : messages::kMsgFieldNotLinked);
    }
    return Result::Complete;
}

Result buildSwathStructure(const std::string& path, product::ProductKind kind,
                           const product::TemplateDirectory& templates, int32 sd_id, std::FILE* out,
                           Manifest& manifest, store::RunWrites& writes, const MayStore& may_store) {
    const std::string swath_name = product::ProductProfileTable(kind).swathName;
    if (swath_name.empty()) return Result::Complete;
    if (SDfindattr(sd_id, "StructMetadata.0") == hdf::kFail) return Result::SwathNotCreated;

    // The same path string as the open session: the library then shares the
    // one open file instead of opening it a second time.
    hdf::VFile file(path.c_str(), DFACC_WRITE);
    const int32 file_id = file.id();
    // Vfind gives 0 when no vgroup has the name, so from here on `existing == 0` means that this
    // run makes the swath.
    const int32 existing = file.valid() ? Vfind(file_id, swath_name.c_str()) : 0;
    hdf::Vgroup swath{file.valid() ? Vattach(file_id, attachReference(existing), "w") : hdf::kFail};
    if (!swath.valid()) return Result::SwathNotCreated;
    // Taken before any child is inserted, so that old and new members are counted apart. The clamp
    // keeps an error value of -1 from becoming a huge unsigned count.
    const uint64_t swath_members = existing == 0 ? 0 : static_cast<uint64_t>(std::max<int32>(Vntagrefs(swath.id()), 0));
    if (existing == 0) {
        nameVgroup(swath.id(), swath_name.c_str(), kSwathClass);
        say(out, messages::kMsgVgroupCreated, swath_name.c_str());
    }

    // Each child is found among the swath's own members, or made and linked
    // into it. All four stay attached until the store is known to fit:
    // detaching a vgroup writes it.
    auto find_child = [&](const char* name) {
        // A swath made just now has no members to search.
        return existing == 0 ? 0 : findMember(file_id, swath.id(), name);
    };
    auto adopt = [&](int32 child, int32 found, const char* name) {
        // A child that was found is already a member of the swath; inserting it again would list
        // it twice.
        if (found != 0) return;
        nameVgroup(child, name, kChildClass);
        Vinsert(swath.id(), child);
    };
    // Members are counted as they are added: the library counts them in 16
    // bits, and the one after 65535 empties the vgroup without a word.
    uint64_t swath_added = 0;
    // `found` is the child's reference, or 0 when this run makes it. `vgroup` is empty until
    // attach tries it, and may then hold an invalid handle, so both are checked before use.
    struct Child {
        const char* name;
        int32 found = 0;
        uint64_t members = 0;  // before the run
        uint64_t added = 0;
        std::optional<hdf::Vgroup> vgroup;
    };
    // The code below picks the children by position, and new ones are inserted into the swath in
    // this order.
    Child children[] = {{kGeolocationFields, 0, 0, 0, {}}, {kDataFields, 0, 0, 0, {}}, {kSwathAttributes, 0, 0, 0, {}}};
    const auto attach = [&](Child& child) {
        child.found = find_child(child.name);
        child.vgroup.emplace(Vattach(file_id, attachReference(child.found), "w"));
        if (!child.vgroup->valid()) return false;
        child.members = child.found == 0 ? 0 : static_cast<uint64_t>(std::max<int32>(Vntagrefs(child.vgroup->id()), 0));
        if (child.found == 0) ++swath_added;
        adopt(child.vgroup->id(), child.found, child.name);
        return true;
    };

    Result result = Result::Complete;
    Child& geolocation = children[0];
    if (!attach(geolocation)) {
        say(out, messages::kMsgGeolocationNotCreated);
    } else {
        // The return value is not used: a missing Latitude or Longitude leaves the result as it
        // is, and the build goes on.
        linkGeolocationFields(sd_id, geolocation.vgroup->id(), geolocation.added);
    }
    Child& data = children[1];
    if (!attach(data)) {
        say(out, messages::kMsgDataNotCreated);
        result = Result::ChildNotCreated;
    } else {
        // `data.found != 0` tells populateDataFields that the vgroup may already hold some of the
        // listed datasets.
        result = populateDataFields(kind, templates, sd_id, data.vgroup->id(), data.found != 0, out, data.added);
    }
    Child& attributes = children[2];
    if (!attach(attributes)) {
        say(out, messages::kMsgAttributesNotCreated);
        // This replaces whatever result the data fields gave, a missing field list included.
        result = Result::ChildNotCreated;
    }

    // What detaching them writes: each vgroup made or changed, whole.
    const auto count = [&](int32 vgroup, bool made, uint64_t members, uint64_t added, const std::string& name,
                           const char* cls) {
        store::countVgroup(writes, made, members, added, name, std::strlen(cls),
                           static_cast<uint64_t>(std::max<int32>(Vnattrs(vgroup), 0)));
    };
    for (const Child& child : children) {
        if (child.vgroup && child.vgroup->valid()) {
            count(child.vgroup->id(), child.found == 0, child.members, child.added, child.name, kChildClass);
        }
    }
    // Counted after the children are attached, when `swath_added` is final: a new swath with all
    // its children has 0 members before and 3 added, while an old one that lacked only "Swath
    // Attributes" has 1 added.
    count(swath.id(), existing == 0, swath_members, swath_added, swath_name, kSwathClass);
    if (!may_store()) {
        // Every handle has to be given up before returning, the file's included, because detaching
        // a vgroup would write it.
        for (Child& child : children) {
            if (child.vgroup) child.vgroup->release();
        }
        swath.release();
        file.release();
        return Result::Refused;
    }

    for (Child& child : children) {
        if (!child.vgroup || !child.vgroup->valid()) continue;
        // The record is read through the attached handle, so it has to come before end().
        manifest.vgroups.push_back(record(child.vgroup->id(), child.name));
        child.vgroup->end();
    }
    // The swath is still attached here, and its record includes the children inserted above. It
    // was declared after `file`, so it is destroyed before the file handle on return.
    manifest.vgroups.push_back(record(swath.id(), swath_name.c_str()));
    return result;
}

}  // namespace swathnote::update
