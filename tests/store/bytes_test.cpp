/*
 * Packs integers and text into a string and reads them back through ByteReader, to pin the byte
 * order and the refusals. One reader takes the fields in the order they were put, since a
 * successful read moves it on to the next field and a refused one leaves it where it was.
 */
#include "store/bytes.hpp"

#include <gtest/gtest.h>

namespace swathnote::store {
namespace {

TEST(bytes_test, values_read_back_as_written_least_significant_first) {
    std::string out;
    putUint(out, 0x0102, 2);
    putUint(out, 0xFFFFFFFFu, 4);
    putUint(out, 0x0807060504030201ull, 8);
    putText(out, std::string("a\0b", 3));
    EXPECT_EQ(out.substr(0, 2), std::string("\x02\x01", 2));
    // The 2-byte and 4-byte values come first, so the 8-byte one begins at 6.
    EXPECT_EQ(out.substr(6, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));

    ByteReader reader(out);
    uint64_t value = 0;
    int32_t negative = 0;
    std::string text;
    ASSERT_TRUE(reader.uint(value, 2));
    EXPECT_EQ(value, 0x0102u);
    // Four FF bytes went in as unsigned; read as signed they are -1.
    ASSERT_TRUE(reader.int32(negative));
    EXPECT_EQ(negative, -1);
    ASSERT_TRUE(reader.uint(value, 8));
    EXPECT_EQ(value, 0x0807060504030201ull);
    ASSERT_TRUE(reader.text(text));
    EXPECT_EQ(text, std::string("a\0b", 3));
    EXPECT_TRUE(reader.done());
}

TEST(bytes_test, a_field_that_is_not_there_whole_is_refused) {
    uint64_t value = 0;
    std::string text;
    EXPECT_FALSE(ByteReader(std::string(3, '\0')).uint(value, 4));
    EXPECT_FALSE(ByteReader(std::string(8, '\0')).uint(value, 9)) << "wider than a value";
    EXPECT_FALSE(ByteReader(std::string(8, '\0')).uint(value, 0));
    // A length that claims more than is left, up to the largest.
    EXPECT_FALSE(ByteReader(std::string("\x05\0\0\0abcd", 8)).text(text));
    EXPECT_FALSE(ByteReader(std::string("\xff\xff\xff\xff", 4)).text(text));
    ByteReader reader(std::string("ab", 2));
    EXPECT_FALSE(reader.bytes(text, 3));
    EXPECT_EQ(reader.left(), 2u) << "a refused read consumes nothing";
}

}  // namespace
}  // namespace swathnote::store
