// The ODL reader that the metadata checks stand on: it must find the faults
// that break the products' readers, or those checks would pass on them.

#include "tests/eos/odl.hpp"

#include <gtest/gtest.h>

namespace swathnote::testing {
namespace {

// A sound text in the toolkit's layout: a group holding a simple object and a
// container with a class.
const std::string kSound =
    "\n"
    "GROUP                  = INVENTORYMETADATA\n"
    "  GROUPTYPE            = MASTERGROUP\n"
    "\n"
    "  OBJECT                 = SHORTNAME\n"
    "    NUM_VAL              = 1\n"
    "    VALUE                = \"MOD03\"\n"
    "  END_OBJECT             = SHORTNAME\n"
    "\n"
    "  OBJECT                 = CONTAINER\n"
    "    CLASS                = \"1\"\n"
    "\n"
    "    OBJECT                 = GRINGPOINTLATITUDE\n"
    "      CLASS                = \"1\"\n"
    "      NUM_VAL              = 4\n"
    "      VALUE                = (24.5,24.7,24.7,24.5)\n"
    "    END_OBJECT             = GRINGPOINTLATITUDE\n"
    "\n"
    "  END_OBJECT             = CONTAINER\n"
    "\n"
    "END_GROUP              = INVENTORYMETADATA\n"
    "\n"
    "END\n";

TEST(odl_test, sound_text_gives_its_leaves) {
    const OdlDocument document = parseOdl(kSound);
    EXPECT_TRUE(document.errors.empty()) << ::testing::PrintToString(document.errors);
    const auto leaves = document.leaves();
    ASSERT_EQ(leaves.size(), 2u);
    ASSERT_EQ(leaves.count("INVENTORYMETADATA/SHORTNAME"), 1u);
    EXPECT_EQ(leaves.at("INVENTORYMETADATA/SHORTNAME")->value("VALUE"), "\"MOD03\"");
    ASSERT_EQ(leaves.count("INVENTORYMETADATA/CONTAINER.1/GRINGPOINTLATITUDE.1"), 1u);
    EXPECT_EQ(document.root.blocks.at(0).value("GROUPTYPE"), "MASTERGROUP");
}

TEST(odl_test, faults_that_break_a_reader_are_reported) {
    struct Case {
        const char* label;
        std::string from;
        std::string to;
        const char* error;  // part of the first error
    };
    const Case cases[] = {
        {"no blanks around =", "  GROUPTYPE            = MASTERGROUP", "  GROUPTYPE=MASTERGROUP", "without a blank"},
        {"line of blanks", "\n\n  OBJECT                 = CONTAINER", "\n   \n  OBJECT                 = CONTAINER",
         "blanks only"},
        {"= inside a value", "\"MOD03\"", "\"MOD=03\"", "inside a value"},
        {"lower-case keyword", "    NUM_VAL              = 1", "    Num_Val              = 1", "not upper case"},
        {"lower-case name", "= SHORTNAME\n    NUM", "= ShortName\n    NUM", "not upper case"},
        {"closed by another name", "END_OBJECT             = SHORTNAME", "END_OBJECT             = LONGNAME",
         "closes OBJECT = SHORTNAME"},
        {"group closed as object", "END_GROUP              = INVENTORYMETADATA",
         "END_OBJECT             = INVENTORYMETADATA", "closes GROUP"},
        {"never closed", "END_GROUP              = INVENTORYMETADATA\n", "", "END inside"},
        {"no END", "\nEND\n", "\n", "no END line"},
        {"text after END", "END\n", "END\nEND_GROUP              = X\n", "after END"},
        {"leaf without VALUE", "    VALUE                = \"MOD03\"\n", "", "no NUM_VAL or no VALUE"},
        {"NUM_VAL not the count", "      NUM_VAL              = 4", "      NUM_VAL              = 3",
         "NUM_VAL 3 for 4 values"},
        {"unquoted text with blanks", "\"MOD03\"", "MOD 03", "malformed value"},
        {"unclosed quote", "\"MOD03\"", "\"MOD03", "malformed value"},
        {"trailing blank", "\"MOD03\"", "\"MOD03\" ", "blanks after"},
        {"statement indented wrongly", "    NUM_VAL              = 1", "  NUM_VAL                = 1", "indented"},
        {"= out of its column", "    NUM_VAL              = 1", "    NUM_VAL = 1", "column"},
        {"tab", "    NUM_VAL              = 1", "\tNUM_VAL              = 1", "tab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = kSound;
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.from.size(), c.to);
        const OdlDocument document = parseOdl(text);
        ASSERT_FALSE(document.errors.empty());
        EXPECT_NE(document.errors.front().find(c.error), std::string::npos) << document.errors.front();
    }
}

TEST(odl_test, the_same_leaf_twice_is_reported) {
    std::string text = kSound;
    const std::string object = text.substr(text.find("  OBJECT                 = SHORTNAME"),
                                           text.find("  OBJECT                 = CONTAINER") -
                                               text.find("  OBJECT                 = SHORTNAME"));
    text.insert(text.find("  OBJECT                 = CONTAINER"), object);
    const OdlDocument document = parseOdl(text);
    ASSERT_EQ(document.errors.size(), 1u);
    EXPECT_EQ(document.errors.front(), "INVENTORYMETADATA/SHORTNAME: appears twice");
}

TEST(odl_test, value_counts) {
    EXPECT_EQ(valueCount("\"a, b\""), 1);
    EXPECT_EQ(valueCount("(1, 2, 3, 4)"), 4);
    EXPECT_EQ(valueCount("(\"x\")"), 1);
    EXPECT_EQ(unquoted("\"Terra\""), "Terra");
    EXPECT_EQ(unquoted("61"), "61");
}

}  // namespace
}  // namespace swathnote::testing
