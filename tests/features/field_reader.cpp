// field_reader PRODUCT SWATH: reads every dataset of the product through the
// HDF4 library and every field of the swath through the HDF-EOS2 library, as
// a user's program does, in a process of its own: where the library looks
// for a dataset's external file depends on its current directory and its
// environment (HDFEXTDIR), which it reads once a process. Prints one line a
// dataset or field, "sd" or "eos", the name, the number of bytes and their
// digest (digest.hpp), tab-separated, or "failed" for the bytes when it
// could not read it; exit 0 when it read them all.

#include "hdf/dataset_info.hpp"
#include "hdf/scoped_id.hpp"
#include "tests/features/digest.hpp"
#include "tests/support/hdfeos.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace swathnote;

void report(const char* library, const std::string& name, bool read, const std::string& bytes) {
    if (read) {
        std::printf("%s\t%s\t%zu\t%s\n", library, name.c_str(), bytes.size(), testing::digestOf(bytes).c_str());
    } else {
        std::printf("%s\t%s\tfailed\n", library, name.c_str());
    }
}

bool readDatasets(const char* path) {
    hdf::SdFile sd{SDstart(path, DFACC_READ)};
    int32 count = 0;
    int32 globals = 0;
    if (!sd.valid() || SDfileinfo(sd.id(), &count, &globals) == hdf::kFail) return false;
    bool all = true;
    for (int32 i = 0; i < count; ++i) {
        hdf::SdDataset sds{SDselect(sd.id(), i)};
        auto info = hdf::datasetInfo(sds.id());
        if (!info) return false;
        int64_t elements = 1;
        for (const int32 size : info->dims) elements *= size;
        std::string bytes(static_cast<size_t>(elements * DFKNTsize(info->type)), '\0');
        std::vector<int32> start(info->dims.size(), 0);
        const bool read = bytes.empty() || SDreaddata(sds.id(), start.data(), nullptr, info->dims.data(),
                                                      bytes.data()) != hdf::kFail;
        report("sd", info->name, read, bytes);
        all = all && read;
    }
    return all;
}

// The names of a comma-separated list.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> names;
    size_t from = 0;
    while (from <= list.size() && !list.empty()) {
        const size_t comma = list.find(',', from);
        names.push_back(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return names;
}

bool readSwath(const char* path, const char* swath_name) {
    testing::SwFile file{SWopen(path, DFACC_READ)};
    if (!file.valid()) return false;
    testing::SwSwath swath{SWattach(file.id(), swath_name)};
    if (!swath.valid()) return false;
    std::vector<std::string> fields;
    for (int32 kind : {HDFE_NENTGFLD, HDFE_NENTDFLD}) {
        int32 size = 0;
        const int32 count = SWnentries(swath.id(), kind, &size);
        if (count <= 0) return false;
        std::vector<char> names(static_cast<size_t>(size) + 1, '\0');
        std::vector<int32> ranks(static_cast<size_t>(count));
        std::vector<int32> types(static_cast<size_t>(count));
        const int32 listed = kind == HDFE_NENTGFLD
                                 ? SWinqgeofields(swath.id(), names.data(), ranks.data(), types.data())
                                 : SWinqdatafields(swath.id(), names.data(), ranks.data(), types.data());
        if (listed != count) return false;
        for (const std::string& name : split(names.data())) fields.push_back(name);
    }
    bool all = true;
    for (const std::string& name : fields) {
        int32 rank = 0;
        int32 dims[H4_MAX_VAR_DIMS] = {};
        int32 type = 0;
        std::vector<char> dim_list(HDFE_DIMBUFSIZE, '\0');
        bool read = SWfieldinfo(swath.id(), name.c_str(), &rank, dims, &type, dim_list.data()) != hdf::kFail;
        int64_t elements = 1;
        for (int32 d = 0; read && d < rank; ++d) elements *= dims[d];
        std::string bytes(read ? static_cast<size_t>(elements * DFKNTsize(type)) : 0, '\0');
        read = read && SWreadfield(swath.id(), name.c_str(), nullptr, nullptr, nullptr, bytes.data()) != hdf::kFail;
        report("eos", name, read, bytes);
        all = all && read;
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: field_reader PRODUCT SWATH\n", stderr);
        return 2;
    }
    const bool datasets = readDatasets(argv[1]);
    const bool swath = readSwath(argv[1], argv[2]);
    return datasets && swath ? 0 : 1;
}
