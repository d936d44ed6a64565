#include "update/dimensions.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <set>
#include <utility>

#include "hdf/dataset_info.hpp"
#include "hdf/scoped_id.hpp"
#include "messages/messages.hpp"
#include "store/room.hpp"
#include "template/structure.hpp"

namespace swathnote::update {

using messages::sayTo;

namespace {

// The library's default names begin so; it numbers them anew, by their
// place, whenever it writes its model.
constexpr std::string_view kDefaultName = "fakeDim";
bool defaultName(std::string_view name) { return name.substr(0, kDefaultName.size()) == kDefaultName; }

// A dimension identifier is the file's in its high bits and the
// dimension's place among the session's dimensions in its low 16: the
// place SDsetdimname and SDdiminfo look a dimension up by.
constexpr int32 kPlaceBits = 0xffff;

// A dimension as the session holds it.
struct SessionDimension {
    std::string name;
    int32 size = 0;     // 0 for an unlimited one
    bool scale = false;  // a scale or attributes of its own, in a dataset of its name
    bool compatible = false;
};

std::optional<SessionDimension> dimensionOf(int32 id) {
    char name[H4_MAX_NC_NAME + 1] = {};
    SessionDimension dimension;
    int32 type = 0;
    int32 attributes = 0;
    if (SDdiminfo(id, name, &dimension.size, &type, &attributes) == hdf::kFail) return std::nullopt;
    dimension.name = name;
    dimension.scale = type != 0 || attributes != 0;
    dimension.compatible = SDisdimval_bwcomp(id) == SD_DIMVAL_BW_COMP;
    return dimension;
}

// Every dimension of the session, in its place: those of no dataset too,
// since the library compares a new name with each of them and writes each.
std::vector<SessionDimension> sessionDimensions(int32 any_id) {
    std::vector<SessionDimension> dimensions;
    const int32 file = any_id & ~kPlaceBits;
    for (int32 place = 0; place <= kPlaceBits; ++place) {
        auto dimension = dimensionOf(file | place);
        if (!dimension) break;
        dimensions.push_back(std::move(*dimension));
    }
    return dimensions;
}

// A swath field's dimension as found in the session.
struct FieldDimension {
    const tmpl::SwathField* field;
    int32 index;
    int32 id;
    SessionDimension found;
    std::string archive;
};

// The swath's fields' dimensions, in the order of the fields; fields the
// product does not hold, or holds with another rank, are passed over.
std::vector<FieldDimension> fieldDimensions(int32 sd_id, const tmpl::SwathStructure& swath,
                                            const std::string& swath_name) {
    std::vector<FieldDimension> found;
    for (const tmpl::SwathField& field : swath.fields) {
        const int32 index = SDnametoindex(sd_id, field.name.c_str());
        if (index == hdf::kFail) continue;
        hdf::SdDataset dataset{SDselect(sd_id, index)};
        const auto info = hdf::datasetInfo(dataset.id());
        if (!info || info->dims.size() != field.dims.size()) continue;
        for (int32 i = 0; i < static_cast<int32>(info->dims.size()); ++i) {
            const int32 id = SDgetdimid(dataset.id(), i);
            auto dimension = id == hdf::kFail ? std::nullopt : dimensionOf(id);
            if (!dimension) continue;
            found.push_back({&field, i, id, std::move(*dimension), field.dims[static_cast<size_t>(i)] + ":" + swath_name});
        }
    }
    return found;
}

// The first dataset, in the file's order, with a dimension in that place;
// empty when none has (a dimension made through the netCDF interface).
std::string datasetWith(int32 sd_id, int32 place) {
    int32 datasets = 0;
    int32 globals = 0;
    if (SDfileinfo(sd_id, &datasets, &globals) == hdf::kFail) return {};
    for (int32 index = 0; index < datasets; ++index) {
        hdf::SdDataset dataset{SDselect(sd_id, index)};
        const auto info = hdf::datasetInfo(dataset.id());
        if (!info) continue;
        for (int32 i = 0; i < static_cast<int32>(info->dims.size()); ++i) {
            if ((SDgetdimid(dataset.id(), i) & kPlaceBits) == place) return info->name;
        }
    }
    return {};
}

}  // namespace

DimensionPlan planDimensionNames(int32 sd_id, const std::string& path, std::string_view structure,
                                 const std::string& swath) {
    DimensionPlan plan;
    const auto described = tmpl::parseSwath(structure, swath);
    if (!described) return plan;
    const std::vector<FieldDimension> fields = fieldDimensions(sd_id, *described, swath);
    // A default name kept is kept for the dimension's scale.
    const auto keep = [&](const FieldDimension& at, const std::string& name) {
        plan.kept.push_back({at.field->name, at.index, name, at.archive,
                             defaultName(name) ? KeptFor::Scale : KeptFor::OwnName});
    };
    const auto wanted = [](const SessionDimension& d, const std::string& archive) {
        return d.name != archive && defaultName(d.name) && !d.scale;
    };
    const bool renames = std::any_of(fields.begin(), fields.end(),
                                     [&](const FieldDimension& at) { return wanted(at.found, at.archive); });
    if (!renames) {
        for (const FieldDimension& at : fields) {
            if (at.found.name != at.archive) keep(at, at.found.name);
        }
        return plan;
    }

    // The session's dimensions as the renames leave them, one by one as the
    // library makes them: a name no other dimension has changes the
    // dimension in place; one that another of the same size has makes the
    // place share that one.
    std::vector<SessionDimension> dimensions = sessionDimensions(fields.front().id);
    std::vector<size_t> shares(dimensions.size());
    std::iota(shares.begin(), shares.end(), size_t{0});
    std::vector<bool> named_here(dimensions.size(), false);  // a rename of this run gave it its name
    std::vector<bool> of_fields(dimensions.size(), false);   // a swath field's
    for (const FieldDimension& at : fields) {
        const auto place = static_cast<size_t>(at.id & kPlaceBits);
        if (place < of_fields.size()) of_fields[place] = true;
    }
    const auto modelOf = [&] {
        std::vector<store::ModelDimension> model;
        for (const size_t d : shares) {
            const SessionDimension& dimension = dimensions[d];
            model.push_back({dimension.name, static_cast<uint32_t>(std::max<int32>(dimension.size, 0)),
                             dimension.compatible});
        }
        return model;
    };
    const uint64_t before = store::dimensionModelBytes(modelOf());
    // The library names a default-named dimension by its place among those
    // it writes, and a scale by its dimension's name: a dimension shared
    // moves those after it down a place, and one of them with a scale would
    // lose it. Such a rename is not made.
    const bool scaled = std::any_of(dimensions.begin(), dimensions.end(),
                                    [](const SessionDimension& d) { return d.scale && defaultName(d.name); });
    // The places the library writes the dimensions with scales of default
    // names at, by dimension.
    const auto scalePlaces = [&] {
        std::vector<std::pair<size_t, size_t>> places;
        std::set<std::pair<std::string_view, int32>> written;
        for (const size_t d : shares) {
            const SessionDimension& dimension = dimensions[d];
            if (!written.emplace(dimension.name, dimension.size).second) continue;
            if (dimension.scale && defaultName(dimension.name)) places.emplace_back(d, written.size());
        }
        return places;
    };
    const auto scale_places = scaled ? scalePlaces() : std::vector<std::pair<size_t, size_t>>{};
    for (const FieldDimension& at : fields) {
        const auto place = static_cast<size_t>(at.id & kPlaceBits);
        // The session lists every dimension a dataset has.
        if (place >= shares.size()) {
            plan.refusal = sayTo(messages::kMsgLibraryCannotStore, path.c_str());
            return plan;
        }
        SessionDimension& dimension = dimensions[shares[place]];
        if (dimension.name == at.archive) continue;
        if (!wanted(dimension, at.archive)) {
            keep(at, dimension.name);
            continue;
        }
        if (at.archive.size() > store::kVdataNameMax) {
            plan.refusal = sayTo(messages::kMsgDimensionNameTooLong, path.c_str(), at.field->name.c_str(),
                                 at.archive.c_str(), static_cast<int>(store::kVdataNameMax));
            return plan;
        }
        const auto other = std::find_if(shares.begin(), shares.end(), [&](size_t d) {
            return d != shares[place] && dimensions[d].name == at.archive;
        });
        // A swath field gives the name to a dimension of another size (this
        // run, or the run that named it before): this one keeps its own.
        if (other != shares.end() && dimensions[*other].size != dimension.size &&
            (named_here[*other] || of_fields[*other])) {
            plan.kept.push_back({at.field->name, at.index, dimension.name, at.archive, KeptFor::Size});
            continue;
        }
        if (other != shares.end() && dimensions[*other].size != dimension.size) {
            // A dataset that has it, or none.
            const std::string holder = datasetWith(sd_id, static_cast<int32>(*other));
            const auto size = static_cast<long long>(dimension.size);
            const auto other_size = static_cast<long long>(dimensions[*other].size);
            plan.refusal = holder.empty()
                               ? sayTo(messages::kMsgDimensionNameTakenInFile, path.c_str(), at.field->name.c_str(),
                                       size, at.archive.c_str(), other_size)
                               : sayTo(messages::kMsgDimensionNameTaken, path.c_str(), at.field->name.c_str(), size,
                                       at.archive.c_str(), holder.c_str(), other_size);
            return plan;
        }
        if (other != shares.end()) {
            const size_t own = shares[place];
            shares[place] = *other;
            if (scaled && scalePlaces() != scale_places) {
                shares[place] = own;
                plan.kept.push_back({at.field->name, at.index, dimension.name, at.archive, KeptFor::Scale});
                continue;
            }
        } else {
            dimension.name = at.archive;
            named_here[shares[place]] = true;
            plan.in_place = true;
        }
        plan.renames.push_back({at.field->name, at.index, at.id, at.archive});
    }
    plan.model_change =
        static_cast<int64_t>(store::dimensionModelBytes(modelOf())) - static_cast<int64_t>(before);
    return plan;
}

bool nameDimensions(const DimensionPlan& plan) {
    if (!plan.refusal.empty()) return false;
    for (const DimensionRename& rename : plan.renames) {
        if (SDsetdimname(rename.id, rename.name.c_str()) == hdf::kFail) return false;
    }
    // A rename into a dimension of that name is no change of the model to
    // the library; setting a name a dimension has is.
    if (!plan.renames.empty() && !plan.in_place) {
        const DimensionRename& first = plan.renames.front();
        return SDsetdimname(first.id, first.name.c_str()) != hdf::kFail;
    }
    return true;
}

}  // namespace swathnote::update
