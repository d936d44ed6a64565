#pragma once
// Reads back what a run left in a product, through the HDF4 API.

#include <hdf.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace swathnote::testing {

struct GlobalAttribute {
    int32 type = 0;
    int32 count = 0;
    std::string bytes;
};

std::optional<GlobalAttribute> globalAttribute(const std::string& path, const std::string& name);
std::vector<std::string> globalAttributeNames(const std::string& path);

// Every dataset's name, as the library lists them.
std::vector<std::string> datasetNames(const std::string& path);

// Every dataset's name and the bytes of all its values, as read through the
// library (a dataset never written reads as its fill values).
std::map<std::string, std::string> datasetContents(const std::string& path);

// The reference number of a dataset, or -1.
int32 datasetRef(const std::string& path, const std::string& name);

struct VgroupInfo {
    int32 ref = 0;
    std::string name;
    std::string cls;
    std::vector<std::pair<int32, int32>> members;  // (tag, ref) in order
};

// Every vgroup of the file that is not one of the library's own (dimension
// vgroups and the like have classes of their own: "Dim0.0", "Var0.0", ...).
std::vector<VgroupInfo> vgroups(const std::string& path);

// The vgroups of that name.
std::vector<VgroupInfo> vgroupsNamed(const std::string& path, const std::string& name);

// The vgroup tree of a swath as text, one line a vgroup:
//   name [class]: member, member, ...
// where a vgroup member shows as its name and a dataset as "sds:<name>".
std::string swathTree(const std::string& path, const std::string& swath);

}  // namespace swathnote::testing
