/*
 * Collects a product file's contents into a ProductState of printable text and raw bytes, so that
 * two states can be compared entry by entry. stateOf() drives four readers over the same path:
 * datasets through the SD interface, annotations through AN, then vgroups and vdatas through one
 * shared V-level handle. Each reader appends to the state it is given and returns a bool that
 * stateOf() folds into `read`, so a failed reader can leave the state partly filled. The rendering
 * functions at the end are shared by the readers and by callers that build the text they expect.
 */
#include "tests/features/product_state.hpp"

#include <cstring>
#include <set>

#include "hdf/dataset_info.hpp"
#include "hdf/scoped_id.hpp"

namespace swathnote::testing {

namespace {

using hdf::AnFile;
using hdf::Annotation;
using hdf::Vdata;

// The four global attributes a run writes.
const std::set<std::string> kWritten = {"HDFEOSVersion", "StructMetadata.0", "CoreMetadata.0", "ArchiveMetadata.0"};
// The vgroups of the library's file model and of the swath.
const std::set<std::string> kModelVgroups = {"CDF0.0", "Var0.0", "Dim0.0", "UDim0.0", "SWATH", "SWATH Vgroup"};
// The vdatas of the library: attributes (of datasets, of the file, and those
// Vsetattr and VSsetattr make), dimensions, variable kinds, chunk tables.
bool libraryVdata(const std::string& cls) {
    // The fixed classes must match whole, while a chunk table needs only the prefix: rfind with
    // position 0 can match nowhere but at the start. A class such as "_HDF_CHK_TBL_0" is therefore
    // skipped whatever follows the prefix.
    return cls == "Attr0.0" || cls == "DimVal0.0" || cls == "DimVal0.1" || cls == "SDSVar" || cls == "CoordVar" ||
           cls.rfind("_HDF_CHK_TBL_", 0) == 0;
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
    return text;
}

// Every attribute of an SD id (the file's or a dataset's), rendered.
bool sdAttributes(int32 id, int32 count, std::vector<std::string>& out, bool globals) {
    for (int32 i = 0; i < count; ++i) {
        char name[H4_MAX_NC_NAME + 1] = {};
        int32 type = 0;
        int32 values = 0;
        if (SDattrinfo(id, i, name, &type, &values) == hdf::kFail) return false;
        // The names a run writes are skipped only among the file's own attributes. A dataset
        // attribute that happens to bear one of those names is still recorded.
        if (globals && kWritten.count(name) != 0) continue;
        // SDattrinfo gives a count of values, not bytes, so the buffer is the count times the size
        // of the type: 3 values of a 4-byte type need 12 bytes. An attribute without values skips
        // the read and renders with empty hex.
        std::string bytes(static_cast<size_t>(values * DFKNTsize(type)), '\0');
        if (!bytes.empty() && SDreadattr(id, i, bytes.data()) == hdf::kFail) return false;
        out.push_back(rendered(fixture::raw(name, type, values, bytes)));
    }
    return true;
}

// The reference of a dataset's values, from its NDG; 0 when it has none.
uint16 dataRef(int32 file_id, int32 ndg_ref) {
    // The reference that SDidtoref gives is that of the dataset's NDG, a group whose members are
    // tag/ref pairs. The element under DFTAG_SD among them holds the values. Zero can stand for
    // "none" because HDF references start at 1.
    const int32 group = DFdiread(file_id, DFTAG_NDG, static_cast<uint16>(ndg_ref));
    if (group == hdf::kFail) return 0;
    const intn parts = DFdinobj(group);
    uint16 found = 0;
    for (intn i = 0; i < parts; ++i) {
        uint16 tag = 0;
        uint16 ref = 0;
        if (DFdiget(group, &tag, &ref) == hdf::kFail) return 0;
        if (tag == DFTAG_SD) found = ref;
    }
    return found;
}

// The parts come in a fixed order: chunks, coder, external file, linked blocks. Text built from
// the same helpers in that order compares equal, for example "chunks 10x1354, deflate level 5". If
// the first two queries fail nothing can be described and the result is "unknown"; a later failure
// clears `read` but keeps the parts found so far. `read` is never set to true here, so one
// caller's flag can gather the failures of many datasets.
std::string storageOf(int32 sds_id, int32 file_id, bool& read) {
    std::vector<std::string> parts;
    HDF_CHUNK_DEF chunk{};
    int32 flags = 0;
    int32 rank = 0;
    int32 dims[H4_MAX_VAR_DIMS] = {};
    int32 type = 0;
    int32 nattrs = 0;
    char name[H4_MAX_NC_NAME + 1] = {};
    if (SDgetinfo(sds_id, name, &rank, dims, &type, &nattrs) == hdf::kFail ||
        SDgetchunkinfo(sds_id, &chunk, &flags) == hdf::kFail) {
        read = false;
        return "unknown";
    }
    // The library's array of chunk lengths has a fixed size, and only its first `rank` entries
    // belong to this dataset.
    if (flags & HDF_CHUNK)
        parts.push_back(chunked(std::vector<int32>(chunk.chunk_lengths, chunk.chunk_lengths + rank)));
    // Starting from COMP_CODE_NONE means that a failed query adds no compression part.
    comp_coder_t coder = COMP_CODE_NONE;
    comp_info info{};
    if (SDgetcompinfo(sds_id, &coder, &info) == hdf::kFail) read = false;
    // `info` is a union, so its deflate level has a meaning only under this coder. Any other coder
    // is named by its number alone.
    if (coder == COMP_CODE_DEFLATE) {
        parts.push_back(deflated(info.deflate.level));
    } else if (coder != COMP_CODE_NONE) {
        parts.push_back("compressed by coder " + std::to_string(coder));
    }
    // With a buffer size of 0 the call only reports the length of the external file's name, and a
    // result above 0 marks the dataset as external. The second call then fills a buffer one byte
    // longer, which leaves room for the terminator.
    const intn name_length = SDgetexternalinfo(sds_id, 0, nullptr, nullptr, nullptr);
    if (name_length > 0) {
        std::string file(static_cast<size_t>(name_length) + 1, '\0');
        int32 offset = 0;
        int32 length = 0;
        if (SDgetexternalinfo(sds_id, static_cast<uintn>(file.size()), file.data(), &offset, &length) == hdf::kFail) {
            read = false;
        }
        // Drops the terminator and any unused zeros, which would otherwise become part of the
        // rendered name.
        file.resize(std::strlen(file.c_str()));
        parts.push_back(external(file, offset, length));
    }
    // The SD queries above do not tell linked blocks apart, so the element that holds the values
    // is opened at the H level and asked for its special code. A dataset with no such element, as
    // when no value was ever written, skips this step.
    const uint16 data = dataRef(file_id, SDidtoref(sds_id));
    if (data != 0) {
        const int32 aid = Hstartread(file_id, DFTAG_SD, data);
        int16 special = 0;
        if (aid == hdf::kFail ||
            Hinquire(aid, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &special) == hdf::kFail) {
            read = false;
        } else if (special == SPECIAL_LINKED) {
            parts.push_back(kLinkedBlocks);
        }
        // The access record is ended also when Hinquire failed; only a failed Hstartread leaves
        // nothing to end.
        if (aid != hdf::kFail) Hendaccess(aid);
    }
    return parts.empty() ? kContiguous : joined(parts, ", ");
}

// The file is opened twice: the SD handle serves datasets and attributes, and the H handle serves
// the lookup of data elements in storageOf(). A failure in the file's or a dataset's description
// or attributes stops at once, but unreadable storage or values only clear `read`, so that the
// remaining datasets are still collected.
bool readDatasets(const std::string& path, ProductState& state) {
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    hdf::HFile file{Hopen(path.c_str(), DFACC_READ, 0)};
    int32 count = 0;
    int32 globals = 0;
    if (!sd.valid() || !file.valid() || SDfileinfo(sd.id(), &count, &globals) == hdf::kFail) return false;
    if (!sdAttributes(sd.id(), globals, state.globals, true)) return false;
    bool read = true;
    for (int32 i = 0; i < count; ++i) {
        hdf::SdDataset sds{SDselect(sd.id(), i)};
        auto info = hdf::datasetInfo(sds.id());
        if (!info) return false;
        const std::string& name = info->name;
        if (!sdAttributes(sds.id(), info->attributes, state.attributes[name], false)) return false;
        state.storage[name] = storageOf(sds.id(), file.id(), read);
        // The product is taken in 64 bits. Dimensions of 20 and 1354 make 27080 elements, or 54160
        // bytes for a 2-byte type. A dimension of 0 makes an empty string, and the read below is
        // skipped.
        int64_t elements = 1;
        for (const int32 size : info->dims) elements *= size;
        std::string values(static_cast<size_t>(elements * DFKNTsize(info->type)), '\0');
        // The read starts at the origin and takes the full dimensions, with a null stride for
        // consecutive elements.
        std::vector<int32> start(info->dims.size(), 0);
        if (!values.empty() &&
            SDreaddata(sds.id(), start.data(), nullptr, info->dims.data(), values.data()) == hdf::kFail) {
            read = false;
            // The marker replaces the zero-filled buffer, which could pass for real values.
            values = "<unreadable>";
        }
        state.values[name] = std::move(values);
    }
    return read;
}

// The text of an annotation, which the owner ends.
std::string annotationText(int32 id) {
    // The owner takes the id before it is tested, so callers can pass the result of ANselect or a
    // listed id directly.
    Annotation annotation{id};
    const int32 length = annotation.valid() ? ANannlen(annotation.id()) : hdf::kFail;
    // The extra byte leaves room for a terminator, and its size is part of the length passed to
    // ANreadann. The text is then cut at its first zero byte.
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    if (length < 0 || ANreadann(annotation.id(), text.data(), static_cast<int32>(text.size())) == hdf::kFail) {
        return "<unreadable>";
    }
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Works in two steps, because the annotation interface knows datasets only by tag and reference.
// The first step maps dataset names to references through SD; the second looks up the annotations
// under DFTAG_NDG with those references. The map is sorted, so data annotations come in order of
// dataset name, not in file order.
bool readAnnotations(const std::string& path, ProductState& state) {
    std::map<std::string, int32> datasets;  // name: reference
    {
        // The inner block closes the SD handle before the file is opened again at the H level.
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
        int32 count = 0;
        int32 globals = 0;
        if (!sd.valid() || SDfileinfo(sd.id(), &count, &globals) == hdf::kFail) return false;
        for (int32 i = 0; i < count; ++i) {
            hdf::SdDataset sds{SDselect(sd.id(), i)};
            const auto info = hdf::datasetInfo(sds.id());
            if (!info) return false;
            datasets[info->name] = SDidtoref(sds.id());
        }
    }
    hdf::HFile file{Hopen(path.c_str(), DFACC_READ, 0)};
    if (!file.valid()) return false;
    // Declared after `file`, so its destructor runs first and the annotation interface is released
    // while the file is still open.
    AnFile an{ANstart(file.id())};
    int32 file_labels = 0;
    int32 file_descriptions = 0;
    int32 data_labels = 0;
    int32 data_descriptions = 0;
    if (!an.valid() ||
        ANfileinfo(an.id(), &file_labels, &file_descriptions, &data_labels, &data_descriptions) == hdf::kFail) {
        return false;
    }
    for (int32 i = 0; i < file_labels; ++i)
        state.annotations.push_back("file label: " + annotationText(ANselect(an.id(), i, AN_FILE_LABEL)));
    for (int32 i = 0; i < file_descriptions; ++i)
        state.annotations.push_back("file description: " + annotationText(ANselect(an.id(), i, AN_FILE_DESC)));
    // Each data annotation with the dataset it annotates, and how many
    // there are in all (an annotation of another object shows there).
    state.annotations.push_back("data labels: " + std::to_string(data_labels) +
                                ", data descriptions: " + std::to_string(data_descriptions));
    const std::pair<ann_type, const char*> kinds[] = {{AN_DATA_LABEL, "data label"},
                                                      {AN_DATA_DESC, "data description"}};
    for (const auto& [name, ref] : datasets) {
        for (const auto& [type, what] : kinds) {
            const auto target = static_cast<uint16>(ref);
            const intn count = ANnumann(an.id(), type, DFTAG_NDG, target);
            if (count <= 0) continue;
            std::vector<int32> ids(static_cast<size_t>(count));
            if (ANannlist(an.id(), type, DFTAG_NDG, target, ids.data()) == hdf::kFail) return false;
            for (int32 id : ids) state.annotations.push_back(name + " " + what + ": " + annotationText(id));
        }
    }
    return true;
}

// Unlike SDattrinfo, Vattrinfo also gives the size in bytes, so the buffer needs no computing from
// type and count.
bool vgroupAttributes(int32 vgroup_id, std::vector<fixture::Attribute>& out) {
    const intn count = Vnattrs(vgroup_id);
    if (count == hdf::kFail) return false;
    for (intn i = 0; i < count; ++i) {
        char name[H4_MAX_NC_NAME + 1] = {};
        int32 type = 0;
        int32 values = 0;
        int32 size = 0;
        if (Vattrinfo(vgroup_id, i, name, &type, &values, &size) == hdf::kFail) return false;
        std::string bytes(static_cast<size_t>(size), '\0');
        if (Vgetattr(vgroup_id, i, bytes.data()) == hdf::kFail) return false;
        out.push_back(fixture::raw(name, type, values, bytes));
    }
    return true;
}

// `field` is a field's index, or _HDF_VDATA for the attributes of the vdata as a whole.
bool vdataAttributes(int32 vdata_id, int32 field, std::vector<fixture::Attribute>& out) {
    const intn count = VSfnattrs(vdata_id, field);
    if (count == hdf::kFail) return false;
    for (intn i = 0; i < count; ++i) {
        char name[H4_MAX_NC_NAME + 1] = {};
        int32 type = 0;
        int32 values = 0;
        int32 size = 0;
        if (VSattrinfo(vdata_id, field, i, name, &type, &values, &size) == hdf::kFail) return false;
        std::string bytes(static_cast<size_t>(size), '\0');
        if (VSgetattr(vdata_id, field, i, bytes.data()) == hdf::kFail) return false;
        out.push_back(fixture::raw(name, type, values, bytes));
    }
    return true;
}

// References are turned into names where possible, so the text does not depend on the reference
// numbers of named members. A member that cannot be attached, or has another tag, falls back to
// its tag and reference.
std::string memberOf(int32 file_id, int32 tag, int32 ref) {
    if (tag == DFTAG_VH) {
        char name[VSNAMELENMAX + 1] = {};
        Vdata vs{VSattach(file_id, ref, "r")};
        if (vs.valid() && VSgetname(vs.id(), name) != hdf::kFail) return std::string("vdata ") + name;
    } else if (tag == DFTAG_VG) {
        hdf::Vgroup vg{Vattach(file_id, ref, "r")};
        if (vg.valid()) return "vgroup " + fixture::vgroupName(vg.id());
    }
    return "tag " + std::to_string(tag) + " ref " + std::to_string(ref);
}

bool readVgroups(int32 file_id, ProductState& state) {
    // -1 asks for the first vgroup and each reference for the one after it; hdf::kFail ends the
    // walk.
    for (int32 ref = Vgetid(file_id, -1); ref != hdf::kFail; ref = Vgetid(file_id, ref)) {
        std::string key;
        std::vector<std::string> members;
        std::vector<fixture::Attribute> attributes;
        {
            hdf::Vgroup vg{Vattach(file_id, ref, "r")};
            if (!vg.valid()) return false;
            const std::string cls = fixture::vgroupClass(vg.id());
            // Skipped by class, not by name, and before its members or attributes are read.
            if (kModelVgroups.count(cls) != 0) continue;
            key = fixture::vgroupName(vg.id()) + " [" + cls + "]";
            const int32 count = Vntagrefs(vg.id());
            std::vector<int32> tags(static_cast<size_t>(count > 0 ? count : 0));
            std::vector<int32> refs(tags.size());
            if (count < 0 || (count > 0 && Vgettagrefs(vg.id(), tags.data(), refs.data(), count) != count) ||
                !vgroupAttributes(vg.id(), attributes)) {
                return false;
            }
            for (size_t i = 0; i < tags.size(); ++i) members.push_back(memberOf(file_id, tags[i], refs[i]));
        }
        // Several vgroups can share a name and a class. Their texts are appended in the order of
        // the walk, one line each, so that a lost or added twin changes the entry.
        state.vgroups[key] += renderedVgroup(members, attributes);
    }
    return true;
}

bool readVdatas(int32 file_id, ProductState& state) {
    for (int32 ref = VSgetid(file_id, -1); ref != hdf::kFail; ref = VSgetid(file_id, ref)) {
        Vdata vs{VSattach(file_id, ref, "r")};
        char name[VSNAMELENMAX + 1] = {};
        char cls[VSNAMELENMAX + 1] = {};
        if (!vs.valid() || VSgetname(vs.id(), name) == hdf::kFail || VSgetclass(vs.id(), cls) == hdf::kFail)
            return false;
        if (libraryVdata(cls)) continue;
        const int32 records = VSelts(vs.id());
        const int32 fields = VFnfields(vs.id());
        if (records < 0 || fields < 0) return false;
        // `described` collects the text for the state, such as "Count:5:1" for name, type and
        // order, while `names` collects the comma-separated list that VSsetfields takes.
        std::vector<std::string> described;
        std::string names;
        for (int32 f = 0; f < fields; ++f) {
            const std::string field = VFfieldname(vs.id(), f);
            names += (names.empty() ? "" : ",") + field;
            described.push_back(field + ":" + std::to_string(VFfieldtype(vs.id(), f)) + ":" +
                                std::to_string(VFfieldorder(vs.id(), f)));
        }
        std::string bytes;
        if (records > 0 && fields > 0) {
            // The fields must be chosen before VSread, which returns only those. Choosing all of
            // them in stored order yields whole records: 3 records of 8 bytes fill 24 bytes.
            if (VSsetfields(vs.id(), names.c_str()) == hdf::kFail) return false;
            const int32 size = VSsizeof(vs.id(), names.data());
            bytes.assign(static_cast<size_t>(records) * static_cast<size_t>(size > 0 ? size : 0), '\0');
            if (size <= 0 ||
                VSread(vs.id(), reinterpret_cast<uint8*>(bytes.data()), records, FULL_INTERLACE) != records) {
                return false;
            }
        }
        std::vector<fixture::Attribute> own;
        // One list for each field, kept also when empty, because renderedVdata() numbers the
        // fields by their position here.
        std::vector<std::vector<fixture::Attribute>> per_field(static_cast<size_t>(fields));
        if (!vdataAttributes(vs.id(), _HDF_VDATA, own)) return false;
        for (int32 f = 0; f < fields; ++f)
            if (!vdataAttributes(vs.id(), f, per_field[static_cast<size_t>(f)])) return false;
        state.vdatas[std::string(name) + " [" + cls + "]"] +=
            renderedVdata(joined(described, ","), records, bytes, own, per_field);
    }
    return true;
}

}  // namespace

std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // The unsigned type matters: a byte from 0x80 up in a signed char would give a negative index.
    // 0xE9 splits into 14 and 9 and becomes "e9".
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

// The bytes are shown in hex, so zero bytes and line feeds cannot blur the text. One character "m"
// of type 4 named "units" gives "units: type 4, 1 values: 6d".
std::string rendered(const fixture::Attribute& a) {
    return a.name + ": type " + std::to_string(a.type) + ", " + std::to_string(a.count) + " values: " + hex(a.bytes);
}

std::vector<std::string> rendered(const std::vector<fixture::Attribute>& attributes) {
    std::vector<std::string> lines;
    for (const fixture::Attribute& a : attributes) lines.push_back(rendered(a));
    return lines;
}

std::string deflated(int32 level) { return "deflate level " + std::to_string(level); }

std::string chunked(const std::vector<int32>& lengths) {
    std::vector<std::string> parts;
    for (int32 length : lengths) parts.push_back(std::to_string(length));
    return "chunks " + joined(parts, "x");
}

std::string external(const std::string& name, int32 offset, int32 length) {
    return "external " + name + " from " + std::to_string(offset) + ", " + std::to_string(length) + " bytes";
}

// Empty lists keep their labels, as in "members: ; attributes: ". The line feed at the end
// separates entries that readVgroups() appends under one key.
std::string renderedVgroup(const std::vector<std::string>& members, const std::vector<fixture::Attribute>& attributes) {
    return "members: " + joined(members, ", ") + "; attributes: " + joined(rendered(attributes), "; ") + "\n";
}

std::string renderedVdata(const std::string& fields, int32 records, const std::string& bytes,
                          const std::vector<fixture::Attribute>& attributes,
                          const std::vector<std::vector<fixture::Attribute>>& field_attributes) {
    std::string text = "fields " + fields + "; " + std::to_string(records) + " records: " + hex(bytes) +
                       "; attributes: " + joined(rendered(attributes), "; ");
    // A field is named by its index and listed even without attributes, so an attribute that moves
    // from one field to another changes the text.
    for (size_t f = 0; f < field_attributes.size(); ++f) {
        text += "; field " + std::to_string(f) + " attributes: " + joined(rendered(field_attributes[f]), "; ");
    }
    return text + "\n";
}

ProductState stateOf(const std::string& path, const std::string& external_dir) {
    ProductState state;
    // The library looks for external files in the current directory, then
    // in this one.
    if (!external_dir.empty()) HXsetdir(external_dir.c_str());
    state.read = readDatasets(path, state);
    // The directory is a setting of the whole library, so it is cleared once the values are read
    // and does not carry over to the next call.
    if (!external_dir.empty()) HXsetdir(nullptr);
    // The reader stands on the left of && so that it runs even when the datasets failed; the other
    // way round, its part would be skipped.
    state.read = readAnnotations(path, state) && state.read;
    hdf::VFile file{path.c_str(), DFACC_READ};
    // The vdatas are read only if the vgroups were, and the earlier result comes last so that it
    // cannot keep either from being tried.
    state.read = file.valid() && readVgroups(file.id(), state) && readVdatas(file.id(), state) && state.read;
    return state;
}

}  // namespace swathnote::testing
