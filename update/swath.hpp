#pragma once
// The HDF-EOS swath around the datasets already in the product: a vgroup of
// class "SWATH" named after the swath, holding "Geolocation Fields", "Data
// Fields" and "Swath Attributes" (class "SWATH Vgroup"), with the datasets
// linked into the first two.

#include <hdf.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "product/profile.hpp"
#include "store/room.hpp"
#include "update/manifest.hpp"
#include "update/result.hpp"

namespace swathnote::update {

inline constexpr char kSwathClass[] = "SWATH";
inline constexpr char kChildClass[] = "SWATH Vgroup";
inline constexpr char kGeolocationFields[] = "Geolocation Fields";
inline constexpr char kDataFields[] = "Data Fields";
inline constexpr char kSwathAttributes[] = "Swath Attributes";

// Asked once a swath is built in memory, before any of it is written:
// whether the store may go on.
using MayStore = std::function<bool()>;

// Builds the swath, or completes one of the same name that the file already
// holds, through a second handle on the file that `sd_id` holds open under
// exactly the same `path`. The swath is built only when the product holds a
// "StructMetadata.0": readers cannot open a swath without it. What detaching
// its vgroups will write is added to `writes`, and `may_store` is asked
// before the first is detached (it is not asked when no vgroup could be
// attached): when it says no, nothing is detached, the handles are given up
// as they are, and the result is Refused. Each vgroup is recorded in the
// manifest with its members as it is detached.
Result buildSwathStructure(const std::string& path, product::ProductKind kind,
                           const product::TemplateDirectory& templates, int32 sd_id, std::FILE* out,
                           Manifest& manifest, store::RunWrites& writes, const MayStore& may_store);

// The reference number of the dataset of that name, or kFail.
int32 datasetReference(int32 sd_id, const std::string& name);

// The reference number of the first vgroup among the parent's own members
// that has the name, or 0.
int32 findMember(int32 file_id, int32 parent, const char* name);

// The vgroup's name, empty when it cannot be read.
std::string vgroupName(int32 vgroup);

// The vgroup's members as (tag, reference) pairs, in order.
std::vector<std::pair<int32_t, int32_t>> vgroupMembers(int32 vgroup);

// Links "Latitude" and then "Longitude" where the vgroup does not hold them
// yet; false when one of them is absent (the rest is then not linked).
// `linked` counts the pairs added.
bool linkGeolocationFields(int32 sd_id, int32 geolocation, uint64_t& linked);

// Links the datasets that the product's field list, read from `templates`,
// names. In a vgroup that
// existed before (`completing`), a dataset it holds already is not linked
// again. FieldListMissing when the list cannot be read. `linked` counts the
// pairs added.
Result populateDataFields(product::ProductKind kind, const product::TemplateDirectory& templates,
                          int32 sd_id, int32 data, bool completing, std::FILE* out, uint64_t& linked);

}  // namespace swathnote::update
