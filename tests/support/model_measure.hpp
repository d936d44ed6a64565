#pragma once
// The library's model of a file as a store counts it (store/room.hpp), read
// from the file at `path`: its size, and where the file's objects end.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "store/objects.hpp"
#include "store/room.hpp"

namespace swathnote::testing {

struct ModelMeasure {
    uint64_t bytes = 0;
    uint64_t end = 0;
};

inline ModelMeasure modelOf(const std::string& path) {
    ModelMeasure model;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    store::Room room;
    EXPECT_TRUE(store::measureModel(fd, room)) << path;
    model.bytes = room.model_bytes;
    if (const auto file = store::ObjectFile::open(fd)) model.end = file->furthestEnd();
    close(fd);
    return model;
}

}  // namespace swathnote::testing
