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

}  // namespace swathnote::update
