// A converted product opened by the HDF-EOS2 library: it must see the swath,
// its dimensions, maps and fields as the product defines them, describe each
// field as the dataset itself is, and read every field.

#include "tests/eos/swath_products.hpp"

#include <cstring>
#include <map>

namespace swathnote::testing {
namespace {

using HdfEosReadTest = ShippedTemplatesTest;

struct DatasetInfo {
    std::vector<int32> dims;
    int32 type = 0;
};

std::map<std::string, DatasetInfo> datasets(const std::string& path) {
    std::map<std::string, DatasetInfo> found;
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    int32 count = 0;
    int32 attributes = 0;
    if (!sd.valid() || SDfileinfo(sd.id(), &count, &attributes) == hdf::kFail) return found;
    for (int32 i = 0; i < count; ++i) {
        hdf::SdDataset sds{SDselect(sd.id(), i)};
        char name[H4_MAX_NC_NAME + 1] = {};
        int32 rank = 0;
        int32 dims[H4_MAX_VAR_DIMS] = {};
        DatasetInfo info;
        if (SDgetinfo(sds.id(), name, &rank, dims, &info.type, &attributes) == hdf::kFail) continue;
        info.dims.assign(dims, dims + rank);
        found[name] = info;
    }
    return found;
}

template <class T>
double element(const std::string& bytes, std::size_t i) {
    T v;
    std::memcpy(&v, bytes.data() + i * sizeof(T), sizeof(T));
    return static_cast<double>(v);
}

double valueAt(int32 type, const std::string& bytes, std::size_t i) {
    switch (type) {
    case DFNT_INT8: return element<int8>(bytes, i);
    case DFNT_UINT8: return element<uint8>(bytes, i);
    case DFNT_INT16: return element<int16>(bytes, i);
    case DFNT_UINT16: return element<uint16>(bytes, i);
    case DFNT_FLOAT32: return element<float32>(bytes, i);
    default: return -1e300;
    }
}

// The text a listing call of the library fills in.
std::string listed(const std::vector<char>& buffer) { return std::string(buffer.data()); }

// The swath of a converted product as the library sees it: listed and
// attached, with the dimensions, maps and fields of `swath`, each field
// described as its dataset is and read whole; Latitude and `data_field`, which
// the product holds written, read back value by value.
void expectLibraryReadsTheSwath(const std::string& path, const SwathLayout& swath, const std::string& data_field) {
    const std::map<std::string, DatasetInfo> stored = datasets(path);
    std::vector<char> buffer(HDFE_DIMBUFSIZE, '\0');

    int32 length = 0;
    EXPECT_EQ(SWinqswath(path.c_str(), buffer.data(), &length), 1);
    EXPECT_EQ(listed(buffer), swath.name);

    SwFile file{SWopen(path.c_str(), DFACC_READ)};
    ASSERT_TRUE(file.valid());
    SwSwath sw{SWattach(file.id(), swath.name.c_str())};
    ASSERT_TRUE(sw.valid());

    std::vector<int32> sizes(64, 0);
    const int32 ndims = SWinqdims(sw.id(), buffer.data(), sizes.data());
    std::vector<std::string> dim_names;
    std::vector<int32> dim_sizes;
    for (const SwathDimension& d : swath.dimensions) {
        dim_names.push_back(d.name);
        dim_sizes.push_back(d.size);
    }
    ASSERT_EQ(ndims, static_cast<int32>(swath.dimensions.size()));
    EXPECT_EQ(listed(buffer), joined(dim_names));
    EXPECT_EQ(std::vector<int32>(sizes.begin(), sizes.begin() + ndims), dim_sizes);

    std::vector<int32> offsets(16, 0);
    std::vector<int32> increments(16, 0);
    buffer.assign(buffer.size(), '\0');
    const int32 nmaps = SWinqmaps(sw.id(), buffer.data(), offsets.data(), increments.data());
    ASSERT_EQ(nmaps, static_cast<int32>(swath.maps.size()));
    std::vector<std::string> map_names;
    for (std::size_t i = 0; i < swath.maps.size(); ++i) {
        map_names.push_back(swath.maps[i].geo + "/" + swath.maps[i].data);
        EXPECT_EQ(offsets[i], swath.maps[i].offset);
        EXPECT_EQ(increments[i], swath.maps[i].increment);
    }
    EXPECT_EQ(listed(buffer), joined(map_names));

    std::vector<int32> ranks(64, 0);
    std::vector<int32> types(64, 0);
    buffer.assign(buffer.size(), '\0');
    EXPECT_EQ(SWinqgeofields(sw.id(), buffer.data(), ranks.data(), types.data()),
              static_cast<int32>(swath.geo.size()));
    EXPECT_EQ(listed(buffer), joined(names(swath.geo)));
    buffer.assign(buffer.size(), '\0');
    EXPECT_EQ(SWinqdatafields(sw.id(), buffer.data(), ranks.data(), types.data()),
              static_cast<int32>(swath.data.size()));
    EXPECT_EQ(listed(buffer), joined(names(swath.data)));

    for (const auto* fields : {&swath.geo, &swath.data}) {
        for (const SwathField& f : *fields) {
            SCOPED_TRACE(f.name);
            ASSERT_EQ(stored.count(f.name), 1u);
            const DatasetInfo& sds = stored.at(f.name);
            int32 rank = 0;
            int32 dims[H4_MAX_VAR_DIMS] = {};
            int32 type = 0;
            buffer.assign(buffer.size(), '\0');
            ASSERT_NE(SWfieldinfo(sw.id(), f.name.c_str(), &rank, dims, &type, buffer.data()), hdf::kFail);
            EXPECT_EQ(std::vector<int32>(dims, dims + rank), sds.dims);
            EXPECT_EQ(type, sds.type);
            EXPECT_EQ(listed(buffer), joined(f.dims));

            std::size_t count = 1;
            for (int32 extent : sds.dims) count *= static_cast<std::size_t>(extent);
            std::string values(count * static_cast<std::size_t>(DFKNTsize(sds.type)), '\0');
            ASSERT_NE(SWreadfield(sw.id(), f.name.c_str(), nullptr, nullptr, nullptr, values.data()),
                      hdf::kFail);
            if (f.name != "Latitude" && f.name != data_field) continue;
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < count; ++i)
                wrong += valueAt(sds.type, values, i) != fixture::patternValue(sds.type, static_cast<int64_t>(i));
            EXPECT_EQ(wrong, 0u) << "of " << count;
        }
    }
}

// Per swath kind, the data field written besides Latitude.
struct ReadCase {
    int kind;
    const char* data_field;
};
const ReadCase kReadCases[] = {{fixture::kMod03, "Land/SeaMask"},
                               {fixture::kMod021km, "EV_1KM_Emissive"},
                               {fixture::kMod02hkm, "EV_500_RefSB"},
                               {fixture::kMod02qkm, "EV_250_RefSB"}};

TEST_F(HdfEosReadTest, library_sees_the_swath_and_reads_every_field) {
    for (const ReadCase& c : kReadCases) {
        for (int nscans : {2, 3}) {
            SCOPED_TRACE(std::string(shortName(c.kind)) + " scans " + std::to_string(nscans));
            const std::string path = convertedProduct(c.kind, nscans, {"Latitude", c.data_field});
            expectLibraryReadsTheSwath(path, swathLayout(c.kind, nscans), c.data_field);
        }
    }
}

using AquaHdfEosReadTest = AquaEntryTest;

TEST_F(AquaHdfEosReadTest, library_reads_the_aqua_swath_from_the_shared_structure) {
    // The Aqua set shares the swath templates: an Aqua run writes the
    // StructMetadata.0 that the tool beside the Terra set writes into the same
    // granule, and the library reads the swath as it reads Terra's.
    SCOPED_TRACE(aquaCommand());
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(ecsShortName(c.kind, kAqua));
        const std::string path = convertedProduct(c.kind, 2, {"Latitude", c.data_field});
        expectLibraryReadsTheSwath(path, swathLayout(c.kind, 2), c.data_field);

        // The same granule as Terra's, for the tool beside the Terra set.
        const std::string terra = dir() + "terra_" + shortName(c.kind) + ".hdf";
        fixture::Product product = fixture::productOf(c.kind, 2);
        ASSERT_TRUE(fixture::write(terra, product));
        ToolOptions how;
        how.binary = SWATHNOTE_BINARY;
        const ToolRun result = runTool(how, {terra});
        ASSERT_EQ(result.exit_code, 0) << result.output;
        const std::string text = textAttribute(path, "StructMetadata.0");
        EXPECT_NE(text.find("GROUP=SwathStructure"), std::string::npos) << text;
        EXPECT_EQ(text, textAttribute(terra, "StructMetadata.0"));
    }
}

}  // namespace
}  // namespace swathnote::testing
