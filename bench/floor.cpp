// The floor of a conversion: only the HDF4 library work that a run does on a
// product, with the same attribute texts, vgroups, links and dimension
// names (each looked at first, and set only where it differs), and the
// library's opening of the stored product that an honest conversion makes
// (a session of its own, read-only, looking up every dataset and global
// attribute) — and nothing else: no recognition, no templates, no journal, no
// read-back of its own, no child processes. What swathnote costs above this
// is its own.
//
//   floor --texts CONVERTED DIR   saves the four attribute texts, the data
//                                 fields and the dimension names of a
//                                 converted product into DIR
//   floor PRODUCT DIR             writes them into PRODUCT as a run would
//   floor PRODUCT DIR --syncs N   the same, with the syncs a run on a product
//                                 on disk makes: a file of N bytes (the
//                                 journal) written and synced with its
//                                 directory before, the product synced and
//                                 that file removed with its directory synced
//                                 after; the batch's limit
//   floor --second ARGUMENTS...   the floor with ARGUMENTS started as a
//                                 second program, by vfork and execve, and
//                                 waited for, as the tool starts its worker:
//                                 the limit of a run on one product

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hdf/dataset_info.hpp"
#include "hdf/scoped_id.hpp"
#include "store/io.hpp"

extern char** environ;

namespace swathnote::bench {
namespace {

const char* const kAttributes[] = {"HDFEOSVersion", "StructMetadata.0", "CoreMetadata.0", "ArchiveMetadata.0"};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// A dataset's dimension, and the name it has or is to get.
struct DimensionName {
    std::string dataset;
    int32 dimension = 0;
    std::string name;
};

std::string dimensionName(int32 dimension_id) {
    char name[H4_MAX_NC_NAME + 1] = {};
    int32 size = 0;
    int32 type = 0;
    int32 attributes = 0;
    SDdiminfo(dimension_id, name, &size, &type, &attributes);
    return name;
}

// Each dimension's identifier, looked up a dataset at a time.
template <class Each>
void forEachDimension(int32 sd_id, const std::vector<DimensionName>& dimensions, Each each) {
    for (size_t i = 0; i < dimensions.size();) {
        hdf::SdDataset dataset{SDselect(sd_id, SDnametoindex(sd_id, dimensions[i].dataset.c_str()))};
        for (const std::string& name = dimensions[i].dataset; i < dimensions.size() && dimensions[i].dataset == name; ++i) {
            each(dimensions[i], SDgetdimid(dataset.id(), dimensions[i].dimension));
        }
    }
}

std::string vgroupName(int32 vgroup) {
    char name[512] = {};
    Vgetname(vgroup, name);
    return name;
}

// The attribute's values as bytes; nullopt when it is absent or cannot be
// read.
std::optional<std::string> textOf(int32 sd_id, const char* name) {
    const int32 index = SDfindattr(sd_id, name);
    if (index == hdf::kFail) return std::nullopt;
    char found[H4_MAX_NC_NAME + 1] = {};
    int32 type = 0;
    int32 count = 0;
    SDattrinfo(sd_id, index, found, &type, &count);
    std::string text(static_cast<size_t>(count), '\0');
    if (SDreadattr(sd_id, index, text.data()) == hdf::kFail) return std::nullopt;
    return text;
}

int saveTexts(const std::string& converted, const std::string& dir) {
    hdf::SdFile sd{SDstart(converted.c_str(), DFACC_READ)};
    if (!sd.valid()) return 1;
    for (const char* name : kAttributes) {
        if (const auto text = textOf(sd.id(), name)) std::ofstream(dir + "/" + name, std::ios::binary) << *text;
    }
    // Every dimension named otherwise than by the library's default, by
    // dataset and place.
    std::ofstream named(dir + "/dimensions");
    int32 datasets = 0;
    int32 globals = 0;
    SDfileinfo(sd.id(), &datasets, &globals);
    for (int32 index = 0; index < datasets; ++index) {
        hdf::SdDataset dataset{SDselect(sd.id(), index)};
        const auto info = hdf::datasetInfo(dataset.id());
        if (!info) continue;
        for (int32 i = 0; i < static_cast<int32>(info->dims.size()); ++i) {
            const std::string dimension = dimensionName(SDgetdimid(dataset.id(), i));
            if (dimension.rfind("fakeDim", 0) != 0) named << info->name << "\t" << i << "\t" << dimension << "\n";
        }
    }
    // The swath's name and the datasets of its "Data Fields", in order.
    hdf::VFile file(converted.c_str(), DFACC_READ);
    std::ofstream swath(dir + "/swath");
    std::ofstream fields(dir + "/fields");
    for (int32 ref = Vgetid(file.id(), -1); ref != hdf::kFail; ref = Vgetid(file.id(), ref)) {
        hdf::Vgroup vgroup{Vattach(file.id(), ref, "r")};
        char cls[512] = {};
        Vgetclass(vgroup.id(), cls);
        if (std::string(cls) == "SWATH") swath << vgroupName(vgroup.id()) << "\n";
        if (vgroupName(vgroup.id()) != "Data Fields") continue;
        const int32 count = Vntagrefs(vgroup.id());
        std::vector<int32> tags(static_cast<size_t>(count > 0 ? count : 0));
        std::vector<int32> refs(tags.size());
        Vgettagrefs(vgroup.id(), tags.data(), refs.data(), count);
        for (int32 member : refs) {
            hdf::SdDataset dataset{SDselect(sd.id(), SDreftoindex(sd.id(), member))};
            if (const auto info = hdf::datasetInfo(dataset.id())) fields << info->name << "\n";
        }
    }
    return 0;
}

// The stored product opened afresh: every dataset looked up by name and
// described, every global attribute found with its type and count, as a
// conversion checks them.
bool opensAgain(const std::string& product, const std::vector<DimensionName>& renamed) {
    hdf::SdFile sd{SDstart(product.c_str(), DFACC_READ)};
    int32 datasets = 0;
    int32 globals = 0;
    if (!sd.valid() || SDfileinfo(sd.id(), &datasets, &globals) == hdf::kFail) return false;
    for (int32 index = 0; index < datasets; ++index) {
        char name[H4_MAX_NC_NAME + 1] = {};
        int32 rank = 0;
        int32 dims[H4_MAX_VAR_DIMS] = {};
        int32 type = 0;
        int32 count = 0;
        {
            hdf::SdDataset dataset{SDselect(sd.id(), index)};
            SDgetinfo(dataset.id(), name, &rank, dims, &type, &count);
        }
        hdf::SdDataset found{SDselect(sd.id(), SDnametoindex(sd.id(), name))};
        if (!found.valid() || SDgetinfo(found.id(), name, &rank, dims, &type, &count) == hdf::kFail) return false;
    }
    for (int32 index = 0; index < globals; ++index) {
        char name[H4_MAX_NC_NAME + 1] = {};
        int32 type = 0;
        int32 count = 0;
        if (SDattrinfo(sd.id(), index, name, &type, &count) == hdf::kFail) return false;
        if (SDattrinfo(sd.id(), SDfindattr(sd.id(), name), name, &type, &count) == hdf::kFail) return false;
    }
    // And the texts written, read back.
    for (const char* name : kAttributes) {
        if (SDfindattr(sd.id(), name) != hdf::kFail && !textOf(sd.id(), name)) return false;
    }
    // And the dimensions named, with their names.
    bool named = true;
    forEachDimension(sd.id(), renamed, [&](const DimensionName& dimension, int32 id) {
        named = named && dimensionName(id) == dimension.name;
    });
    return named && sd.end();
}

void link(int32 sd_id, int32 vgroup, const std::string& dataset) {
    const int32 index = SDnametoindex(sd_id, dataset.c_str());
    if (index == hdf::kFail) return;
    hdf::SdDataset sds{SDselect(sd_id, index)};
    Vaddtagref(vgroup, DFTAG_NDG, SDidtoref(sds.id()));
}

int32 child(int32 file_id, int32 swath, const char* name) {
    const int32 vgroup = Vattach(file_id, -1, "w");
    Vsetname(vgroup, name);
    Vsetclass(vgroup, "SWATH Vgroup");
    Vinsert(swath, vgroup);
    return vgroup;
}

int writeProduct(const std::string& product, const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const char* name : kAttributes) {
        if (exists(dir + "/" + name)) texts.emplace_back(name, readFile(dir + "/" + name));
    }
    std::istringstream swath_list(readFile(dir + "/swath"));
    std::string swath_name;
    std::getline(swath_list, swath_name);
    std::vector<std::string> fields;
    std::istringstream field_list(readFile(dir + "/fields"));
    for (std::string line; std::getline(field_list, line);) fields.push_back(line);
    std::vector<DimensionName> names;
    std::istringstream name_list(readFile(dir + "/dimensions"));
    for (std::string line; std::getline(name_list, line);) {
        const size_t first = line.find('\t');
        const size_t second = line.find('\t', first + 1);
        names.push_back({line.substr(0, first), std::atoi(line.c_str() + first + 1), line.substr(second + 1)});
    }

    hdf::SdFile sd{SDstart(product.c_str(), DFACC_RDWR)};
    if (!sd.valid()) return 1;
    for (const auto& [name, text] : texts) {
        SDsetattr(sd.id(), name.c_str(), DFNT_CHAR8, static_cast<int32>(text.size()), text.data());
    }
    std::vector<DimensionName> renamed;
    forEachDimension(sd.id(), names, [&](const DimensionName& dimension, int32 id) {
        if (dimensionName(id) == dimension.name) return;
        SDsetdimname(id, dimension.name.c_str());
        renamed.push_back(dimension);
    });
    if (!swath_name.empty()) {
        hdf::VFile file(product.c_str(), DFACC_WRITE);
        hdf::Vgroup swath{Vattach(file.id(), -1, "w")};
        Vsetname(swath.id(), swath_name.c_str());
        Vsetclass(swath.id(), "SWATH");
        {
            hdf::Vgroup geolocation{child(file.id(), swath.id(), "Geolocation Fields")};
            link(sd.id(), geolocation.id(), "Latitude");
            link(sd.id(), geolocation.id(), "Longitude");
        }
        {
            hdf::Vgroup data{child(file.id(), swath.id(), "Data Fields")};
            for (const std::string& field : fields) link(sd.id(), data.id(), field);
        }
        hdf::Vgroup attributes{child(file.id(), swath.id(), "Swath Attributes")};
    }
    return sd.end() && opensAgain(product, renamed) ? 0 : 1;
}

// A run's syncs around the library work, on a scratch file of `bytes` beside
// the product in place of its journal.
int writeProductSynced(const std::string& product, const std::string& dir, size_t bytes) {
    const std::string journal = product + ".floor-journal";
    bool journaled = false;
    {
        store::OwnedFd fd(open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        journaled = fd.get() >= 0 && store::writeAll(fd.get(), std::string(bytes, 'j')) && fsync(fd.get()) == 0;
    }
    if (!journaled || !store::syncDirectoryOf(journal)) return 1;
    if (writeProduct(product, dir) != 0) return 1;
    const store::OwnedFd written(open(product.c_str(), O_RDONLY));
    const bool synced = written.get() >= 0 && fdatasync(written.get()) == 0;
    return synced && unlink(journal.c_str()) == 0 && store::syncDirectoryOf(journal) ? 0 : 1;
}

// This program again, on `arguments` (argv[0] first, null-terminated), as a
// child that this process only starts and waits for; its exit code.
int startSecond(char** arguments) {
    const pid_t child = vfork();
    if (child == 0) {
        execve("/proc/self/exe", arguments, environ);
        _exit(127);
    }
    if (child < 0) return 1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace
}  // namespace swathnote::bench

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--second") {
        // argv[0] stays, in place of "--second".
        argv[1] = argv[0];
        return swathnote::bench::startSecond(argv + 1);
    }
    if (argc == 4 && std::string(argv[1]) == "--texts") return swathnote::bench::saveTexts(argv[2], argv[3]);
    if (argc == 3) return swathnote::bench::writeProduct(argv[1], argv[2]);
    if (argc == 5 && std::string(argv[3]) == "--syncs") {
        return swathnote::bench::writeProductSynced(argv[1], argv[2], std::strtoul(argv[4], nullptr, 10));
    }
    std::fprintf(stderr, "usage: floor --texts CONVERTED DIR | floor PRODUCT DIR [--syncs BYTES]\n");
    return 2;
}
