#pragma once
// What the HDF-EOS readers must find in each converted product, described
// here on its own terms so that the shipped templates can be checked against
// it: the swath of each MODIS product (dimensions, dimension maps, fields),
// and a test fixture that runs the tool with the shipped templates.

#include "tests/tool/tool_test.hpp"

#include "tests/support/hdfeos.hpp"

#include <string>
#include <vector>

namespace swathnote::testing {

struct SwathDimension {
    std::string name;
    int32 size;
};

struct SwathMap {
    std::string geo;
    std::string data;
    int32 offset;
    int32 increment;
};

struct SwathField {
    std::string name;
    int32 type;
    std::vector<std::string> dims;  // slowest first
};

// A product's swath as the MODIS processing defines it: everything in the
// order of its definition.
struct SwathLayout {
    std::string name;
    std::vector<SwathDimension> dimensions;
    std::vector<SwathMap> maps;
    std::vector<SwathField> geo;
    std::vector<SwathField> data;

    int32 sizeOf(const std::string& dimension) const;  // -1 when it has no such dimension
    std::vector<int32> extents(const SwathField& field) const;
};

// The swath of a product of `kind` with `nscans` scans; an empty name for
// Level-1A, which has none.
SwathLayout swathLayout(int kind, int nscans);

// The kinds that have a swath, and all kinds.
inline constexpr int kSwathKinds[] = {fixture::kMod03, fixture::kMod021km, fixture::kMod02hkm,
                                      fixture::kMod02qkm};
inline constexpr int kAllKinds[] = {fixture::kMod01, fixture::kMod03, fixture::kMod021km,
                                    fixture::kMod02hkm, fixture::kMod02qkm};

// Names joined with ",", as the HDF-EOS interface lists them.
std::string joined(const std::vector<std::string>& names);
std::vector<std::string> names(const std::vector<SwathField>& fields);

// The shipped template file names of a kind.
std::vector<std::string> shippedTemplates(int kind);

// ToolTest with the templates of templates/ beside the tool instead of the
// small test set.
class ShippedTemplatesTest : public ToolTest {
  protected:
    void SetUp() override;

    // Writes the product of `kind` with `nscans` scans, the named datasets
    // filled with the fixture's pattern, and returns its path.
    std::string writeProduct(int kind, int nscans, const std::vector<std::string>& written = {});
    // Writes such a product and runs the tool on it; the run must succeed.
    std::string convertedProduct(int kind, int nscans, const std::vector<std::string>& written = {});
};

// What the products of the two MODIS platforms differ in, for products of
// one kind: the platform's name and the first three letters of the product's
// SHORTNAME and file names.
struct Platform {
    const char* name;    // ASSOCIATEDPLATFORMSHORTNAME
    const char* prefix;  // "MOD" or "MYD"
};
inline constexpr Platform kTerra{"Terra", "MOD"};
inline constexpr Platform kAqua{"Aqua", "MYD"};

// The ECS SHORTNAME of a kind on a platform: "MYD021KM" for Aqua's 1 km Level-1B.
std::string ecsShortName(int kind, const Platform& platform);

// The Aqua entry point: the build's app/aqua/swathnote, a link to the binary
// beside the Aqua template set, or the command SWATHNOTE_AQUA_COMMAND names
// (the install tests point it at an installed swathnote-aqua).
std::string aquaCommand();

// Runs the Aqua entry point on products as an Aqua chain leaves them: the
// fixture's products with their granule names (text attributes) starting
// "MYD" where they start "MOD". The runs start in toolDir(), which holds the
// small test template set beside a copy of the binary, so a run that looked for
// templates anywhere but beside the entry point would read those.
class AquaEntryTest : public ToolTest {
  protected:
    static fixture::Product aquaProduct(int kind, int nscans);
    std::string writeProduct(int kind, int nscans, const std::vector<std::string>& written = {});
    // Runs the Aqua entry point on the product at `path`.
    ToolRun runAqua(const std::string& path);
    // Writes such a product and runs the Aqua entry point on it; the run must
    // succeed without a warning.
    std::string convertedProduct(int kind, int nscans, const std::vector<std::string>& written = {});
};

}  // namespace swathnote::testing
