// The metadata attributes a run writes: template reading and expansion as
// they reach the file, attributes that cannot be written, and the store.

#include <sys/stat.h>

#include "tests/tool/tool_test.hpp"

namespace swathnote::testing {
namespace {

using namespace std::string_literals;

// Runs the tool on product files and compares the global attributes it leaves there with exact
// texts. A test puts its templates and its product in place, runs the tool on the path, then
// checks exit code, printed lines and the attributes read back. Both must exist before the run,
// because placeholders are filled from the product's own attributes as well as from tokens such as
// NSCANS. metadataLines() cuts the metadata reports out of the output. Where no line reports a
// created swath it returns everything to the end, so it suits runs that create a swath or build
// none.
class MetadataTest : public ToolTest {
  protected:
    // Output of a 1 km run between the "Appending" lines and the swath lines.
    std::string metadataLines(const ToolRun& result) {
        const std::string& out = result.output;
        // The heading ends in a line holding one asterisk, and the reports start two characters
        // after it. For "*\nAB\nOK: Vgroup" from is 0 and to is 5, so the cut is 5 - 0 - 2 = 3
        // characters, "AB\n".
        const size_t from = out.find("*\n");
        const size_t to = out.find("OK: Vgroup");
        if (from == std::string::npos) return "<no appending line>";
        return out.substr(from + 2, to == std::string::npos ? std::string::npos : to - from - 2);
    }
};

// Each case pairs a CoreMetadata template with the exact text stored for it. The warnings are
// expected between the StructMetadata and CoreMetadata lines, as the core template is expanded
// after the one is reported and before the other is.
TEST_F(MetadataTest, template_text_reaches_the_file_as_expanded) {
    struct Case {
        const char* label;
        std::string core_template;
        std::string written;
        std::string warnings;
    };
    // Texts with a zero byte need the s suffix, since a plain literal would be cut at the zero
    // before it reached the template. The $(Nope) behind that zero must give no warning, which
    // shows that dropped text is not expanded. The literal after \x1A is split because D is a hex
    // digit and would join the escape. The token numbers belong to a product of 2 scans: 40NSCANS
    // is 40 * 2 = 80, and 4NFRAMES is 4 * 1354 = 5416.
    const Case cases[] = {
        {"crlf line ends are written as lf", "A=1\r\nB=2\r\n", "A=1\nB=2\n", ""},
        {"a lone cr is kept", "A=1\rB", "A=1\rB", ""},
        {"a zero byte ends the text", "KEPT\0DROPPED $(Nope)"s, "KEPT", ""},
        {"0x1a ends the file", "KEPT\x1A" "DROPPED", "KEPT", ""},
        {"tokens", "$(NSCANS) $(2NSCANS) $(10NSCANS) $(40NSCANS) $(4NFRAMES) $(GEODIM)",
         "2 4 20 80 5416 271", ""},
        {"text that begins with a placeholder", "$(NSCANS) scans", "2 scans", ""},
        {"attribute with blanks in its name", "n=$(Number of Scans)", "n=2", ""},
        {"attribute written earlier in the run", "v=$(HDFEOSVersion)", "v=HDFEOS_V2.6", ""},
        {"unresolvable placeholder is removed after a warning", "A=$(NoSuchThing);$(NSCANS)", "A=;2",
         "WARNING: can not substitute value for [NoSuchThing]\n"},
        {"placeholder right after a removed one", "$(Nope)$(Number of Scans)!", "2!",
         "WARNING: can not substitute value for [Nope]\n"},
        {"empty placeholder", "a$()b", "ab", "WARNING: can not substitute value for []\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The template and the product are written anew in each round, so the attribute read back
        // comes from this case's run and the swath is created again, which gives metadataLines()
        // its end mark.
        writeTemplate("MOD021KM.CoreMetadata", c.core_template);
        const std::string path = writeProduct(fixture::kMod021km);
        const ToolRun result = run(path);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(metadataLines(result), "Append StructMetadata \t:OK\n" + c.warnings +
                                             "Append CoreMetadata \t:OK\nAppend ArchiveMetadata \t:OK\n");
        EXPECT_EQ(textAttribute(path, "CoreMetadata.0"), c.written);
    }
}

// Attribute values may hold placeholders themselves, and these are expanded in turn. A name met
// again inside its own expansion is removed with one warning, while the text around it stays.
// $(Ping) gives "p", then $(Pong) gives "q", then $(Ping) is cut, which leaves "pq".
TEST_F(MetadataTest, an_attribute_that_leads_back_to_itself_is_cut_once) {
    fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
    product.globals.push_back(fixture::text("A", "x$(A)"));
    product.globals.push_back(fixture::text("Ping", "p$(Pong)"));
    product.globals.push_back(fixture::text("Pong", "q$(Ping)"));
    const std::string path = writeProduct(product);
    writeTemplate("MOD021KM.CoreMetadata", "v=$(A);w=$(Ping);");

    const ToolRun result = run(path);
    EXPECT_EQ(result.exit_code, 0);
    // The warning names the placeholder that closes the loop, so the second one says Ping and not
    // Pong.
    EXPECT_EQ(metadataLines(result),
              "Append StructMetadata \t:OK\n"
              "WARNING: can not substitute value for [A]\n"
              "WARNING: can not substitute value for [Ping]\n"
              "Append CoreMetadata \t:OK\nAppend ArchiveMetadata \t:OK\n");
    EXPECT_EQ(textAttribute(path, "CoreMetadata.0"), "v=x;w=pq;");
}

// Pins how a value of each number type looks once it is put into a text. One value stands bare and
// several stand in parentheses with commas. float32 gets four decimals and float64 six, while
// character and byte types, int8 included, come out as text that ends at the first zero byte.
TEST_F(MetadataTest, global_attributes_of_every_type_render_into_the_text) {
    fixture::Product product = fixture::productOf(fixture::kMod02qkm, 2);
    // Eighty values are more than the tool prints: the expected text stops after the first fifty,
    // 0 to 49.
    std::vector<float64> eighty(80);
    for (int i = 0; i < 80; ++i) eighty[i] = i;
    product.globals.push_back(fixture::text("chars", "ABC"));
    product.globals.push_back(fixture::raw("chars and zero", DFNT_CHAR8, 4, "ABC\0"s));
    product.globals.push_back(fixture::raw("bytes", DFNT_UINT8, 4, "AB\0C"s));
    product.globals.push_back(fixture::values<float32>("float", DFNT_FLOAT32, {12.5f}));
    product.globals.push_back(fixture::values<float32>("floats", DFNT_FLOAT32, {1.0f, -0.25f}));
    product.globals.push_back(fixture::values<float64>("eighty", DFNT_FLOAT64, eighty));
    product.globals.push_back(fixture::values<int16>("shorts", DFNT_INT16, {1, 2, 3}));
    // 40000 lies above the int16 maximum of 32767, and the uint value further down above that of
    // int32, so reading either as signed would show as a negative number.
    product.globals.push_back(fixture::values<uint16>("ushort", DFNT_UINT16, {40000}));
    product.globals.push_back(fixture::values<int32>("int", DFNT_INT32, {-7}));
    product.globals.push_back(fixture::values<uint32>("uint", DFNT_UINT32, {4294967295u}));
    // 72 and 105 are the character codes of H and i, so the expected text is "Hi" and not
    // "(72,105)".
    product.globals.push_back(fixture::values<int8>("int8", DFNT_INT8, {72, 105}));
    // Stored by the library, but no type the tool renders.
    product.globals.push_back(fixture::raw("little endian", DFNT_LINT32, 1, std::string(4, '\x01')));
    // 64 characters: the longest name the library finds again once stored.
    const std::string long_name(64, 'n');
    product.globals.push_back(fixture::text(long_name, "long"));
    const std::string path = writeProduct(product);

    // Builds "(0.000000,1.000000,...,49.000000)". The closing parenthesis follows the fiftieth
    // value directly, with no mark for the thirty left out.
    std::string first_fifty = "(";
    for (int i = 0; i < 50; ++i) first_fifty += (i ? "," : "") + std::to_string(i) + ".000000";
    first_fifty += ")";
    writeTemplate("MOD02QKM.CoreMetadata",
                  "$(chars)|$(chars and zero)|$(bytes)|$(float)|$(floats)|$(shorts)|$(ushort)|$(int)|"
                  "$(uint)|$(int8)|$(Chars)|$(little endian)|$(" + long_name + ")|$(eighty)");
    const ToolRun result = run(path);
    EXPECT_EQ(result.exit_code, 0);
    // Attribute names are matched with their case, so $(Chars) does not find "chars". The two
    // warnings are searched for as one piece, which also fixes their order to that of the
    // template.
    EXPECT_NE(result.output.find("WARNING: can not substitute value for [Chars]\n"
                                 "WARNING: can not substitute value for [little endian]\n"),
              std::string::npos)
        << result.output;
    // The three bars after "Hi" enclose two empty places, left by $(Chars) and $(little endian).
    EXPECT_EQ(textAttribute(path, "CoreMetadata.0"),
              "ABC|ABC|AB|12.5000|(1.0000,-0.2500)|(1,2,3)|40000|-7|4294967295|Hi|||long|" + first_fifty);
}

// The tokens count scans from the "Number of Scans" attribute. 16-bit integers are accepted,
// signed or not. A float, a text, an unread type, a value too large for int32 or no attribute at
// all gives -1, and the factor is still applied: 10NSCANS becomes 10 * -1 = -10.
TEST_F(MetadataTest, scan_count_of_another_type_gives_minus_one_tokens) {
    struct Case {
        const char* label;
        // An empty optional leaves the product without the attribute.
        std::optional<fixture::Attribute> scans;
        std::string written;
    };
    const Case cases[] = {
        {"16-bit", fixture::values<int16>("Number of Scans", DFNT_INT16, {203}), "203 2030"},
        {"unsigned 16-bit", fixture::values<uint16>("Number of Scans", DFNT_UINT16, {40000}), "40000 400000"},
        {"32-bit float", fixture::values<float32>("Number of Scans", DFNT_FLOAT32, {203.0f}), "-1 -10"},
        {"text", fixture::text("Number of Scans", "203"), "-1 -10"},
        {"unsigned 32-bit above the signed range",
         fixture::values<uint32>("Number of Scans", DFNT_UINT32, {4294967295u}), "-1 -10"},
        {"a type the tool does not read", fixture::raw("Number of Scans", DFNT_LINT32, 1, std::string(4, '\x02')),
         "-1 -10"},
        {"missing", std::nullopt, "-1 -10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fixture::Product product = fixture::productOf(fixture::kMod02hkm, 2);
        auto& globals = product.globals;
        // The fixture brings its own scan count, which has to go first or the product would hold
        // two attributes of that name. The loop must end right after erase(), because erasing
        // makes the iterator invalid.
        for (auto it = globals.begin(); it != globals.end(); ++it) {
            if (it->name == "Number of Scans") {
                globals.erase(it);
                break;
            }
        }
        if (c.scans) globals.push_back(*c.scans);
        const std::string path = writeProduct(product);
        writeTemplate("MOD02HKM.CoreMetadata", "$(NSCANS) $(10NSCANS)");
        const ToolRun result = run(path);
        EXPECT_EQ(result.exit_code, 0);
        // An unusable count still resolves the token, to -1, so it is not reported like an unknown
        // placeholder.
        EXPECT_EQ(result.output.find("WARNING"), std::string::npos) << result.output;
        EXPECT_EQ(textAttribute(path, "CoreMetadata.0"), c.written);
    }
}

// Covers texts that are empty or too long to store. In each case the tool reports the failure,
// leaves the earlier CoreMetadata.0 alone and goes on with ArchiveMetadata and the swath.
TEST_F(MetadataTest, text_that_cannot_be_written_keeps_the_former_value) {
    std::string over_limit(100000, 'x');
    fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
    // L0 to L19 each hold the next name twice, so the text doubles at every level: L19 gives 8
    // characters, L18 gives 16, and L0 would reach 4 * 2^20 = 4194304. The same name twice side by
    // side is no loop, and no warning is expected for it.
    for (int level = 0; level < 20; ++level) {
        const std::string next = "$(L" + std::to_string(level + 1) + ")";
        product.globals.push_back(fixture::text("L" + std::to_string(level), next + next));
    }
    product.globals.push_back(fixture::text("L20", "xxxx"));
    product.globals.push_back(fixture::text("CoreMetadata.0", "FORMER CORE"));

    struct Case {
        const char* label;
        std::string core_template;
        std::string warnings;
    };
    // 65536 is the smallest length that fails, one more than largest_attribute_is_written stores.
    // An expansion that comes out empty fails like an empty template, but its warning is printed
    // first.
    const Case cases[] = {
        {"empty template", "", ""},
        {"nothing left after expansion", "$(Nope)", "WARNING: can not substitute value for [Nope]\n"},
        {"longer than an attribute can hold", std::string(65536, 'y'), ""},
        {"template at the read limit", over_limit, ""},
        {"expansion that grows to the read limit", "$(L0)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new product in each round brings "FORMER CORE" back and holds no swath yet, so one
        // vgroup at the end means that this run built it.
        const std::string path = writeProduct(product);
        writeTemplate("MOD021KM.CoreMetadata", c.core_template);
        const ToolRun result = run(path);
        // A CoreMetadata that could not be written is reported but does not change the exit code.
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(metadataLines(result), "Append StructMetadata \t:OK\n" + c.warnings +
                                             "ERROR: failed to write CoreMetadata\n"
                                             "Append ArchiveMetadata \t:OK\n");
        EXPECT_EQ(textAttribute(path, "CoreMetadata.0"), "FORMER CORE");
        // Everything else the run wrote is stored.
        EXPECT_EQ(textAttribute(path, "ArchiveMetadata.0"), expectedArchive(fixture::kMod021km));
        EXPECT_EQ(textAttribute(path, "StructMetadata.0"), expectedStruct(fixture::kMod021km, 2));
        EXPECT_EQ(vgroupsNamed(path, "MODIS_SWATH_Type_L1B").size(), 1u);
    }
}

// The upper edge of the length rule: 65535 characters are stored whole, while 65536 are refused in
// the test above.
TEST_F(MetadataTest, largest_attribute_is_written) {
    const std::string path = writeProduct(fixture::kMod021km);
    writeTemplate("MOD021KM.CoreMetadata", std::string(65535, 'z'));
    const ToolRun result = run(path);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("Append CoreMetadata \t:OK\n"), std::string::npos);
    EXPECT_EQ(textAttribute(path, "CoreMetadata.0"), std::string(65535, 'z'));
}

// The product already holds the four attributes under other types or lengths. Each must end up as
// the new text alone, with nothing left of the old value.
TEST_F(MetadataTest, a_rewrite_replaces_any_former_type_and_count) {
    fixture::Product product = fixture::productOf(fixture::kMod03, 2);
    product.globals.push_back(fixture::values<int32>("CoreMetadata.0", DFNT_INT32, {1, 2, 3}));
    product.globals.push_back(fixture::text("ArchiveMetadata.0", std::string(5000, 'o')));
    // One character longer than the new value: writing over it without shortening would leave
    // "HDFEOS_V2.60".
    product.globals.push_back(fixture::text("HDFEOSVersion", "HDFEOS_V2.20"));
    product.globals.push_back(fixture::raw("StructMetadata.0", DFNT_LINT32, 2, std::string(8, '\x03')));
    const std::string path = writeProduct(product);

    ASSERT_EQ(run(path).exit_code, 0);
    EXPECT_EQ(textAttribute(path, "CoreMetadata.0"), expectedCore(fixture::kMod03, 2));
    EXPECT_EQ(textAttribute(path, "ArchiveMetadata.0"), expectedArchive(fixture::kMod03));
    EXPECT_EQ(textAttribute(path, "HDFEOSVersion"), "HDFEOS_V2.6");
    EXPECT_EQ(textAttribute(path, "StructMetadata.0"), expectedStruct(fixture::kMod03, 2));

    // A changed template on a later run is written in full.
    writeTemplate("MOD03.CoreMetadata", "SECOND\n");
    // This run meets the attributes and the swath that the first one stored, so it tests a rewrite
    // of the tool's own output.
    ASSERT_EQ(run(path).exit_code, 0);
    EXPECT_EQ(textAttribute(path, "CoreMetadata.0"), "SECOND\n");
}

// A missing template skips its own attribute, and the others are still written. Only the
// StructMetadata one can cost the swath, and with it the exit code.
TEST_F(MetadataTest, missing_templates_are_reported_and_skipped) {
    const std::string path = writeProduct(fixture::kMod03);
    removeTemplate("MOD03.StructMetadata");
    removeTemplate("MOD03.ArchiveMetadata");
    const ToolRun result = run(path);

    // Without StructMetadata.0 no swath is built: readers cannot open one.
    EXPECT_EQ(result.exit_code, 1);
    // The whole output is compared, so the test also fails if any line about a swath follows. The
    // path in each message is toolDir() joined directly to the name, which means toolDir() ends in
    // a slash.
    EXPECT_EQ(result.output, std::string(kBanner) + "Appending HDF-EOS/ECS metadata to " + path + "\n*\n" +
                                 "ERROR opening template: \n[" + toolDir() +
                                 "MOD03.StructMetadata]\nStructMetadata was not written\n"
                                 "Append CoreMetadata \t:OK\n"
                                 "ERROR opening template: \n[" + toolDir() +
                                 "MOD03.ArchiveMetadata]\nArchiveMetadata was not written\n");
    EXPECT_EQ(textAttribute(path, "HDFEOSVersion"), "HDFEOS_V2.6");
    EXPECT_EQ(textAttribute(path, "StructMetadata.0"), "<absent>");
    EXPECT_EQ(textAttribute(path, "CoreMetadata.0"), expectedCore(fixture::kMod03, 2));
    EXPECT_TRUE(vgroups(path).empty());

    // A StructMetadata.0 already in the product is enough for the swath.
    fixture::Product product = fixture::productOf(fixture::kMod03, 2);
    product.globals.push_back(fixture::text("StructMetadata.0", "KEPT"));
    const std::string with_struct = writeProduct(product, "with_struct.hdf");
    // Both templates are still missing here, so exit code 0 also shows that a skipped
    // ArchiveMetadata alone is not a failure.
    EXPECT_EQ(run(with_struct).exit_code, 0);
    EXPECT_EQ(textAttribute(with_struct, "StructMetadata.0"), "KEPT");
    EXPECT_EQ(vgroupsNamed(with_struct, "MODIS_Swath_Type_GEO").size(), 1u);
}

// For this product type the tool writes no StructMetadata, no HDFEOSVersion and no swath. With no
// created line to stop at, metadataLines() returns the rest of the output, so its exact match
// rules out swath lines too.
TEST_F(MetadataTest, level1a_gets_core_and_archive_only) {
    const std::string path = writeProduct(fixture::kMod01);
    removeTemplate("MOD01.ArchiveMetadata");
    const ToolRun result = run(path);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(metadataLines(result), "Append CoreMetadata \t:OK\nERROR opening template: \n[" + toolDir() +
                                         "MOD01.ArchiveMetadata]\nArchiveMetadata was not written\n");
    EXPECT_EQ(textAttribute(path, "HDFEOSVersion"), "<absent>");
}

TEST_F(MetadataTest, a_store_that_fails_is_reported) {
    const std::string path = writeProduct(fixture::kMod021km);
    // The struct keyword is needed because stat is also the name of the function called below.
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    ToolOptions full_disk = options();
    // The size has to be taken after the product is written and before the run, so that the limit
    // equals the file as the tool finds it.
    full_disk.file_size_limit = info.st_size;  // nothing can be appended
    const ToolRun result = run(path, full_disk);
    EXPECT_EQ(result.exit_code, 1);
    const std::string last = "ERROR: changes to " + path + " could not be stored\n";
    // Without this check a shorter output would make the subtraction below wrap around, and
    // substr() would throw instead of the test failing cleanly.
    ASSERT_GE(result.output.size(), last.size());
    EXPECT_EQ(result.output.substr(result.output.size() - last.size()), last);
}

}  // namespace
}  // namespace swathnote::testing
