// The StructMetadata that the shipped templates give must be the text the
// HDF-EOS2 library itself writes for the product's swath: its readers search
// that text byte by byte. The field list must link what it declares.

#include "tests/eos/swath_products.hpp"

#include <unistd.h>

namespace swathnote::testing {
namespace {

using StructMetadataTest = ShippedTemplatesTest;

// A field name the library refuses to define ("/" is illegal in 2.20), made
// definable; the name is put back into the text afterwards.
std::string standIn(const std::string& name) {
    std::string stand_in = name;
    for (char& c : stand_in)
        if (c == '/') c = '_';
    return stand_in;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// Defines the swath in a new file through the library's own interface and
// returns the StructMetadata.0 it wrote, without its NUL padding.
std::string libraryText(const SwathLayout& swath, const std::string& path) {
    std::vector<std::pair<std::string, std::string>> renamed;
    {
        SwFile file{SWopen(path.c_str(), DFACC_CREATE)};
        EXPECT_TRUE(file.valid());
        SwSwath sw{SWcreate(file.id(), swath.name.c_str())};
        EXPECT_TRUE(sw.valid());
        for (const SwathDimension& d : swath.dimensions)
            EXPECT_NE(SWdefdim(sw.id(), d.name.c_str(), d.size), hdf::kFail) << d.name;
        for (const SwathMap& m : swath.maps)
            EXPECT_NE(SWdefdimmap(sw.id(), m.geo.c_str(), m.data.c_str(), m.offset, m.increment), hdf::kFail)
                << m.geo;
        for (const SwathField& f : swath.geo)
            EXPECT_NE(SWdefgeofield(sw.id(), f.name.c_str(), joined(f.dims).c_str(), f.type, HDFE_NOMERGE),
                      hdf::kFail)
                << f.name;
        for (const SwathField& f : swath.data) {
            const std::string dims = joined(f.dims);
            if (SWdefdatafield(sw.id(), f.name.c_str(), dims.c_str(), f.type, HDFE_NOMERGE) != hdf::kFail) continue;
            const std::string stand_in = standIn(f.name);
            if (stand_in == f.name) {
                ADD_FAILURE() << "the library refuses " << f.name;
                continue;
            }
            EXPECT_NE(SWdefdatafield(sw.id(), stand_in.c_str(), dims.c_str(), f.type, HDFE_NOMERGE), hdf::kFail)
                << stand_in;
            renamed.emplace_back(stand_in, f.name);
        }
        EXPECT_TRUE(sw.end());
        EXPECT_TRUE(file.end());
    }
    std::string text = textAttribute(path, "StructMetadata.0");
    text.resize(text.find_last_not_of('\0') + 1);
    for (const auto& [stand_in, name] : renamed)
        replaceAll(text, "FieldName=\"" + stand_in + "\"\n", "FieldName=\"" + name + "\"\n");
    return text;
}

TEST_F(StructMetadataTest, equals_what_the_library_writes_for_the_swath) {
    for (int kind : kSwathKinds) {
        for (int nscans : {2, 3, 203}) {
            SCOPED_TRACE(std::string(shortName(kind)) + " scans " + std::to_string(nscans));
            const SwathLayout swath = swathLayout(kind, nscans);
            const std::string path = convertedProduct(kind, nscans);
            const auto written = globalAttribute(path, "StructMetadata.0");
            ASSERT_TRUE(written.has_value());
            EXPECT_EQ(written->type, DFNT_CHAR8);
            EXPECT_EQ(written->bytes.find('\0'), std::string::npos);

            const std::string library = libraryText(swath, dir() + "library_" + std::to_string(nscans) + ".hdf");
            EXPECT_EQ(written->bytes, library);
            // The library's text has the swath at all, not an empty skeleton.
            EXPECT_NE(library.find("\t\tSwathName=\"" + swath.name + "\"\n"), std::string::npos);
        }
    }
}

TEST_F(StructMetadataTest, field_list_links_the_declared_data_fields_in_order) {
    for (int kind : kSwathKinds) {
        SCOPED_TRACE(shortName(kind));
        const SwathLayout swath = swathLayout(kind, 2);
        std::string list;
        for (const SwathField& f : swath.data) list += f.name + "\n";
        EXPECT_EQ(readFile(std::string(SWATHNOTE_TEMPLATE_DIR) + "/" + shortName(kind) + ".DataVGroup"), list);

        const std::string path = convertedProduct(kind, 2);
        std::string tree = swath.name + " [SWATH]: Geolocation Fields, Data Fields, Swath Attributes\n" +
                           "  Geolocation Fields [SWATH Vgroup]: sds:Latitude, sds:Longitude\n" +
                           "  Data Fields [SWATH Vgroup]:";
        for (std::size_t i = 0; i < swath.data.size(); ++i) tree += (i ? ", sds:" : " sds:") + swath.data[i].name;
        tree += "\n  Swath Attributes [SWATH Vgroup]:\n";
        EXPECT_EQ(swathTree(path, swath.name), tree);
    }
}

}  // namespace
}  // namespace swathnote::testing
