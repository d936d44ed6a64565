#pragma once
// The long sweeps of the safety tests (the kills, the failing writes and the
// power losses) as shards, one GoogleTest case each, that CTest runs side by
// side: shard k of n does every n-th of a sweep's units from the k-th (a
// whole sweep over one product, or one crash state), so the shards together
// do exactly the units that one case doing them all would, each once.
// Running the whole program runs the shards one after another.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace swathnote::testing {

inline constexpr int kSweepShards = 4;

struct Shard {
    int index = 0;  // from 0
    int count = 1;

    bool takes(size_t unit) const { return unit % static_cast<size_t>(count) == static_cast<size_t>(index); }
    // "shard 2 of 4"
    std::string note() const { return "shard " + std::to_string(index + 1) + " of " + std::to_string(count); }
};

// The case's name of shard `info.param`: ".../2_of_4".
inline std::string shardName(const ::testing::TestParamInfo<int>& info) {
    return std::to_string(info.param + 1) + "_of_" + std::to_string(kSweepShards);
}

}  // namespace swathnote::testing
