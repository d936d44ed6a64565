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

struct Manifest {
    std::vector<std::string> datasets;  // before the run
    std::vector<std::string> globals;   // before the run
    std::vector<std::pair<std::string, std::string>> attributes;  // each holds exactly this text
    std::vector<VgroupRecord> vgroups;  // the swath and its children, as detached
    Result result = Result::Complete;
    // The limit of the format a store would cross (TooLarge), or that the
    // stored product was found past (NotStored).
    store::LimitCheck limit;
};

std::string encodeManifest(const Manifest& manifest);
std::optional<Manifest> decodeManifest(std::string_view bytes);

}  // namespace swathnote::update
