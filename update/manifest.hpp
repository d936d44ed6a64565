#pragma once
// What a run left in the product, as the run itself saw it: checked against
// the file once it is stored, by a process other than the one that wrote it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/room.hpp"
#include "update/result.hpp"

namespace swathnote::update {

struct VgroupRecord {
    int32_t ref = 0;
    std::string name;
    std::vector<std::pair<int32_t, int32_t>> members;  // (tag, ref), in order
};

// A dataset as the library gives it, found by its name (the first of that
// name, as SDnametoindex finds it).
struct DatasetRecord {
    std::string name;
    int32_t type = 0;
    std::vector<int32_t> dims;  // its rank is their count; an unlimited one at its current size
};

// A global attribute's name, number type and count of values.
struct GlobalRecord {
    std::string name;
    int32_t type = 0;
    int32_t count = 0;
};

// A dimension the run named: the dataset, the dimension's place among its
// dimensions, and its name.
struct DimensionRecord {
    std::string dataset;
    int32_t dimension = 0;
    std::string name;
};

struct Manifest {
    std::vector<DatasetRecord> datasets;  // before the run
    std::vector<GlobalRecord> globals;    // before the run
    std::vector<std::pair<std::string, std::string>> attributes;  // each holds exactly this text
    std::vector<VgroupRecord> vgroups;  // the swath and its children, as detached
    std::vector<DimensionRecord> dimensions;  // each named so by the run
    Result result = Result::Complete;
    // The limit of the format a store would cross (Refused), or that the
    // stored product was found past (NotStored).
    store::LimitCheck limit;
    // Why the store was not made (Refused), or was undone (NotStored), in the
    // words of the line the tool prints once the product is seen to be as it
    // was; empty where a limit or a failed write says it.
    std::string refusal;
};

std::string encodeManifest(const Manifest& manifest);
std::optional<Manifest> decodeManifest(std::string_view bytes);

// What a run would do to a product, told without writing (swathnote
// --check): the worker's report of it.
struct Inspection {
    enum class State : uint32_t {
        Converted,      // as this template set converts it
        OtherMetadata,  // converted, with other metadata: `names` the attributes that differ
        NeedsRun,       // `need` says why; `names` the fields
        Refused,        // a run would be refused: `refusal` its line, or `limit`
    };
    enum class Need : uint32_t {
        None,
        NoMetadata,         // none of the attributes a run writes
        NoSwath,            // the metadata, and no swath
        MissingFields,      // a swath without some of its fields
        UnnamedDimensions,  // fields whose dimensions a run would name
    };
    State state = State::Converted;
    Need need = Need::None;
    std::vector<std::string> names;
    std::vector<std::string> own_names;  // fields whose dimensions keep names of their own
    std::string refusal;
    store::LimitCheck limit;
};

std::string encodeInspection(const Inspection& inspection);
std::optional<Inspection> decodeInspection(std::string_view bytes);

}  // namespace swathnote::update
