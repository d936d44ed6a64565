#pragma once
// Terra's and Aqua's granules hold the same datasets; what tells them apart
// is what they are called. MODIS names a granule after its product, "MOD..."
// for Terra and "MYD..." for Aqua, in its file name and in its "Local Granule
// ID" attribute. A run writes one satellite's metadata, the one its template
// set names, and must not write it into the other's granule.

#include <hdf.h>

#include <optional>
#include <string>
#include <string_view>

#include "product/profile.hpp"

namespace swathnote::product {

// What a granule says of the satellite it comes from.
enum class Claim : char {
    Neither,  // neither its name nor its Local Granule ID begins "MOD" or "MYD"
    Terra,
    Aqua,
    Both,  // its name begins with one prefix, its Local Granule ID with the other
};

// The satellite of a granule name by its prefix: "MOD" Terra, "MYD" Aqua
// (upper case, as MODIS writes them); nullopt otherwise.
std::optional<Satellite> satelliteOfName(std::string_view name);

// What a granule at `path` says: by the last component of the path and by
// its Local Granule ID (empty when it has none). One that names a satellite
// decides when the other names none.
Claim claimOf(std::string_view path, std::string_view localGranuleId);

// How a claim stands with a run that writes `own`'s metadata (nullopt: a
// template set that names no platform, which fits every granule).
enum class Fit : char {
    Fits,
    OtherSatellite,  // the granule is the other satellite's
    Contradicts,     // the granule says both
};
Fit fitOf(Claim claim, std::optional<Satellite> own);

// The kind a recognised product is handed on as: `kind` itself when the
// granule fits, else OtherSatellite or SatellitesDisagree.
ProductKind kindFor(ProductKind kind, Fit fit);

// The text of the open product's "Local Granule ID" (DFNT_CHAR8, as a chain
// writes text); empty when it has none, one of another type, or one that
// cannot be read.
std::string localGranuleId(int32 sd_id);

// The satellite named by the value of ASSOCIATEDPLATFORMSHORTNAME in a core
// metadata text ("Terra" or "Aqua"); nullopt for any other value or none.
std::optional<Satellite> platformOf(std::string_view coreMetadata);

// The satellite a template set writes: the platform named by the first of
// its core metadata templates, in the product table's order, that names one;
// nullopt when none does (or none can be read).
std::optional<Satellite> satelliteOfSet(const std::string& directory);

}  // namespace swathnote::product
