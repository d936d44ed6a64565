// The read-back after a store checks what a reader needs, not only what was
// written: a product the library stored past the offsets HDF4 addresses
// holds every object whole and every attribute as written, and only the
// check of the index's range tells it is damaged.

#include <unistd.h>

#include <gtest/gtest.h>

#include "store/room.hpp"
#include "tests/limits/limit_products.hpp"
#include "tests/support/tool_run.hpp"
#include "update/verify.hpp"

namespace swathnote::testing {
namespace {

TEST(ReadBackTest, a_store_the_library_took_past_the_last_offset_is_found_damaged) {
    const TempDir dir("read_back");
    const std::string path = dir.path() + "past.hdf";
    // The library left alone: an attribute stored from 100 bytes before the
    // last offset.
    const fixture::Product product = fixture::productOf(fixture::kMod02qkm, 2);
    ASSERT_TRUE(prepareEndingAt(path, store::kLargestEnd - 100, [&](const std::string& at, uint32_t padding) {
        return writePadded(at, product, padding);
    }));
    const uint64_t former = sparseContents(path).length;
    const std::string text(1000, 'x');
    {
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
        ASSERT_TRUE(sd.valid());
        ASSERT_NE(SDsetattr(sd.id(), "CoreMetadata.0", DFNT_CHAR8, static_cast<int32>(text.size()), text.data()),
                  hdf::kFail);
        ASSERT_TRUE(sd.end()) << "the library refused the store";
    }
    EXPECT_GT(objectsEnd(path).value_or(0), store::kLargestEnd);
    EXPECT_NE(hdf4Reads(path), "") << "the damaged product still opens: the case shows nothing";

    update::Manifest manifest;
    manifest.attributes.emplace_back("CoreMetadata.0", text);
    const update::StoreCheck check = update::checkStore(path, manifest, former);
    // Whole and as written: without the range check the store would pass.
    EXPECT_TRUE(check.holds);
    EXPECT_TRUE(check.within_file);
    EXPECT_FALSE(check.within_format);
    EXPECT_GT(check.end, store::kLargestEnd);
    EXPECT_FALSE(check.passed());
}

// An object past the file's end that nothing the run wrote names (a
// product cut short after its store): whole as far as the run's objects
// go, and found only by the check against the file's length.
TEST(ReadBackTest, an_object_past_the_end_of_the_file_is_found) {
    const TempDir dir("read_back");
    const std::string path = dir.path() + "cut.hdf";
    ASSERT_TRUE(fixture::write(path, fixture::productOf(fixture::kMod02qkm, 2)));
    const uint64_t former = sparseContents(path).length;
    ASSERT_TRUE(addUnknownObject(path, 100));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(sparseContents(path).length - 10)), 0);

    const update::StoreCheck check = update::checkStore(path, update::Manifest{}, former);
    EXPECT_TRUE(check.holds);
    EXPECT_TRUE(check.within_format);
    EXPECT_FALSE(check.within_file);
    EXPECT_FALSE(check.passed());
}

}  // namespace
}  // namespace swathnote::testing
