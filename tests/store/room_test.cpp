// The room an index leaves a store: what it counts of the index, and the
// model of the library's file that a store of a changed attribute writes
// again, measured against what the library writes.

#include "store/room.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hdf/scoped_id.hpp"
#include "store/journal.hpp"
#include "tests/fixture/product_builder.hpp"
#include "tests/support/tool_run.hpp"

namespace swathnote::store {
namespace {

using testing::TempDir;

// An index block as the file holds it: its count, the next block's offset
// and the descriptors (tag, reference, offset, length).
struct Entry {
    uint16_t tag;
    uint16_t ref;
    uint32_t offset;
    uint32_t length;
};
SavedRange block(uint64_t at, uint32_t next, const std::vector<Entry>& entries) {
    std::string bytes;
    const auto big = [&](uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    big(entries.size(), 2);
    big(next, 4);
    for (const Entry& e : entries) {
        big(e.tag, 2);
        big(e.ref, 2);
        big(e.offset, 4);
        big(e.length, 4);
    }
    return {{at, static_cast<uint32_t>(bytes.size())}, bytes};
}

TEST(room_test, counts_what_the_index_tells) {
    // Two blocks of three: free descriptors, a reference shared by a header
    // and its values, objects without storage, the furthest end in the
    // second block.
    const std::vector<SavedRange> index = {
        block(4, 1000, {{1962, 7, 100, 60}, {1963, 7, 160, 5}, {1, 0, 0xFFFFFFFF, 0xFFFFFFFF}}),
        block(1000, 0, {{702, 8, 2000, 50000}, {1963, 9, 0xFFFFFFFF, 0xFFFFFFFF}, {1, 0, 0xFFFFFFFF, 0xFFFFFFFF}})};
    const auto room = roomOf(index);
    ASSERT_TRUE(room.has_value());
    EXPECT_EQ(room->end, 52000u);
    EXPECT_EQ(room->free_slots, 2u);
    EXPECT_EQ(room->block_slots, 3u);
    // Far from the last number the objects bound the numbers in use; they
    // are counted where it matters.
    EXPECT_EQ(room->references, 4u);
    EXPECT_EQ(referencesInUse(index), 3u);
    EXPECT_EQ(room->model_bytes, 65u);  // never dataset data
    EXPECT_FALSE(room->model_exact);

    // New objects take the free descriptors first, then blocks as large as
    // the first.
    EXPECT_EQ(blockBytesFor(*room, 2), 0u);
    EXPECT_EQ(blockBytesFor(*room, 3), 6u + 3 * 12);
    EXPECT_EQ(blockBytesFor(*room, 5), 6u + 3 * 12);
    EXPECT_EQ(blockBytesFor(*room, 6), 2 * (6u + 3 * 12));

    // A block cut short is no index.
    std::vector<SavedRange> torn = index;
    torn[1].bytes.pop_back();
    EXPECT_FALSE(roomOf(torn).has_value());
}

TEST(room_test, each_limit_is_found_one_past_its_boundary) {
    Room room;
    room.end = kLargestEnd - 1000;
    room.references = kReferences - 8;
    RunWrites writes;
    writes.vgroup_bytes = 1000;
    writes.new_vgroups = 4;
    writes.new_attributes = 4;
    writes.most_members = kMostMembers;
    writes.structure_text = kLongestStructure;
    room.free_slots = 12;
    EXPECT_EQ(checkLimits(room, writes).limit, Limit::None);

    RunWrites longer = writes;
    longer.vgroup_bytes = 1001;
    EXPECT_EQ(checkLimits(room, longer).limit, Limit::Offsets);
    EXPECT_EQ(checkLimits(room, longer).needed, kLargestEnd + 1);
    RunWrites one_more = writes;
    ++one_more.new_vgroups;
    EXPECT_EQ(checkLimits(room, one_more).limit, Limit::References);
    RunWrites members = writes;
    ++members.most_members;
    members.most_members_vgroup = "Data Fields";
    EXPECT_EQ(checkLimits(room, members).limit, Limit::Members);
    EXPECT_EQ(checkLimits(room, members).vgroup, "Data Fields");
    RunWrites structure = writes;
    ++structure.structure_text;
    EXPECT_EQ(checkLimits(room, structure).limit, Limit::Structure);

    // The model counts only once it is written again; its CDF vgroup is
    // then named by the path the file is open by.
    RunWrites model;
    model.model_changed = true;
    model.path = 30;
    room.model_bytes = 970;
    room.model_exact = true;
    room.model_name = 0;
    EXPECT_EQ(growthOf(room, model), 1000u);
    room.model_name = 10;
    EXPECT_EQ(growthOf(room, model), 990u);
    model.model_changed = false;
    EXPECT_EQ(growthOf(room, model), 0u);
}

TEST(room_test, passes_to_the_worker_whole_or_not_at_all) {
    Room room;
    room.end = 123456789012;
    room.free_slots = 7;
    room.block_slots = 200;
    room.references = 65535;
    room.model_bytes = 40000;
    room.model_name = 25;
    room.model_exact = true;
    const std::string bytes = encodeRoom(room);
    EXPECT_EQ(bytes.size(), kEncodedRoom);
    const auto back = decodeRoom(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(encodeRoom(*back), bytes);
    EXPECT_FALSE(decodeRoom(bytes.substr(1)).has_value());
    EXPECT_FALSE(decodeRoom(bytes + "x").has_value());
    std::string wrong = bytes;
    wrong.back() = 2;  // neither exact nor a bound
    EXPECT_FALSE(decodeRoom(wrong).has_value());
}

// Setting an attribute to a new value of the same length has the library
// write its whole model again and nothing else: what it adds is the model,
// exactly, for every kind; and the index's bound is never below it.
TEST(room_test, the_model_measured_is_what_the_library_writes_again) {
    const TempDir temp("room");
    const std::string& dir = temp.path();
    for (int kind : {fixture::kMod01, fixture::kMod03, fixture::kMod021km, fixture::kMod02hkm, fixture::kMod02qkm}) {
        SCOPED_TRACE(kind);
        const std::string path = dir + "p" + std::to_string(kind) + ".hdf";
        ASSERT_TRUE(fixture::write(path, fixture::productOf(kind, 3)));
        const auto roomNow = [&](bool exact) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const auto snapshot = snapshotOf(fd);
            auto room = snapshot ? roomOf(snapshot->saved) : std::nullopt;
            if (room && exact) {
                EXPECT_TRUE(measureModel(fd, *room));
            }
            close(fd);
            return room;
        };
        const auto bound = roomNow(false);
        const auto exact = roomNow(true);
        ASSERT_TRUE(bound && exact);
        EXPECT_TRUE(exact->model_exact);
        EXPECT_GE(bound->model_bytes, exact->model_bytes);
        EXPECT_EQ(exact->model_name, path.size());
        {
            hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
            ASSERT_NE(SDsetattr(sd.id(), "Number of Scans", DFNT_INT32, 1, std::vector<int32>{4}.data()), hdf::kFail);
            ASSERT_TRUE(sd.end());
        }
        const auto after = roomNow(true);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->end - exact->end, exact->model_bytes);
        EXPECT_EQ(after->model_bytes, exact->model_bytes);
    }
}

}  // namespace
}  // namespace swathnote::store
