#pragma once
// The names of a swath's dimensions as the archive's products carry them:
// HDF-EOS2 names each dimension of a swath field "<dimension>:<swath>", the
// dimension as the field's DimList in StructMetadata.0 gives it (MOD021KM's
// "EV_1KM_RefSB" has "Band_1KM_RefSB:MODIS_SWATH_Type_L1B",
// "10*nscans:MODIS_SWATH_Type_L1B", "Max_EV_frames:MODIS_SWATH_Type_L1B").
// Programs that read the datasets without StructMetadata.0 (pyhdf, netCDF
// readers, NCL) look the dimensions up by those names; a chain that writes
// plain SD leaves the library's default ones ("fakeDim" and a number).
//
// Only a default name is replaced. A name the chain gave is kept, and so is
// a dimension with a scale or attributes of its own: they live in a dataset
// named as the dimension, which a new name would leave behind as an
// ordinary one. The library numbers the default names anew by their place
// whenever it writes its model: a rename that would move such a dimension
// with a scale to another number is not made either. The library shares one
// dimension between datasets whose dimensions get the same name and size,
// and refuses a name that a dimension of another size has, after merges that
// cannot be undone: a product whose dataset outside the swath (or a
// dimension no dataset has) has the name with another size already is
// refused before the first name is set, and of two swath fields that would
// give one name two sizes (an unlimited dimension, an appendable one), the
// second keeps its name, in this run and in every run after.

#include <hdf.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace swathnote::update {

// A swath field's dimension and the name it gets.
struct DimensionRename {
    std::string field;
    int32 dimension = 0;  // its place among the field's dimensions, slowest first
    int32 id = 0;         // the library's identifier of it (SDgetdimid)
    std::string name;
};

// Why a swath field's dimension keeps a name other than the archive's.
enum class KeptFor {
    OwnName,  // a name of its own: the chain's, or one a field before it gave the dimension it shares
    // A scale: its own (or its attributes), or that of a dimension of a
    // default name that the library, which numbers those by their place,
    // would number anew once this one was shared.
    Scale,
    // A size: another swath field gives the name to a dimension of another
    // size (an unlimited one, or an appendable first dimension).
    Size,
};

// A swath field's dimension that keeps a name other than the archive's.
struct KeptDimensionName {
    std::string field;
    int32 dimension = 0;
    std::string name;     // the name it keeps
    std::string archive;  // the name the archive gives it
    KeptFor why = KeptFor::OwnName;
};

struct DimensionPlan {
    std::vector<DimensionRename> renames;  // in the order they are made
    std::vector<KeptDimensionName> kept;   // in the order of the fields
    // The line that refuses the store; empty when it may be made.
    std::string refusal;
    // What the renames change in the model the store writes again, in bytes
    // (dimensions merged are written once); and whether one of them changes
    // a name in place, for only that marks the library's model changed.
    int64_t model_change = 0;
    bool in_place = false;
};

// The plan for the swath named `swath` of the StructMetadata.0 text
// `structure`, on the product at `path` open as `sd_id`. It writes nothing:
// a read-only session does. Fields the product does not hold, or holds with
// another rank than their DimList's, are passed over.
DimensionPlan planDimensionNames(int32 sd_id, const std::string& path, std::string_view structure,
                                 const std::string& swath);

// Gives the dimensions of a plan that refuses nothing their names, in the
// session until it ends; where every rename merges into a dimension of that
// name, which the library does not take for a change of its model, sets the
// first again so that it does. False when the library refuses a name: the
// session is then changed in a way the plan did not count, and must not be
// stored.
bool nameDimensions(const DimensionPlan& plan);

}  // namespace swathnote::update
