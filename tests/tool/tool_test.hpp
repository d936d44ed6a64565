#pragma once
// End-to-end tests: the built tool, copied with a template set into a fresh
// directory, run on products that the fixture builder writes.

#include <gtest/gtest.h>

#include "hdf/scoped_id.hpp"
#include "tests/fixture/product_builder.hpp"
#include "tests/support/readback.hpp"
#include "tests/support/tool_run.hpp"

#include <map>
#include <optional>
#include <string>

namespace swathnote::testing {

inline const char kBanner[] =
    "SWATHNOTE v.1.0, HDF-EOS/ECS metadata for MODIS direct-broadcast products\n";

// Short names of the kinds, as the templates are named.
const char* shortName(int kind);

// A small template set that shows which product's templates a run read.
// StructMetadata: "STRUCT <name> rows=$(10NSCANS) geo=$(GEODIM)\n"
// CoreMetadata:   "CORE <name> scans=$(Number of Scans)\n"
// ArchiveMetadata:"ARCHIVE <name>\n"
// DataVGroup:     a few datasets of the product (dataFields(kind)).
std::map<std::string, std::string> testTemplates();
std::vector<std::string> dataFields(int kind);
std::string expectedStruct(int kind, int nscans);
std::string expectedCore(int kind, int nscans);
std::string expectedArchive(int kind);

class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // The directory the tool lives in, with its templates.
    const std::string& toolDir() const { return tool_dir_; }
    const std::string& dir() const { return dir_; }
    std::string toolPath() const { return tool_dir_ + "swathnote"; }
    // Puts the tool and the worker it starts into `directory`.
    static void copyTool(const std::string& directory);
    ToolOptions options() const {
        ToolOptions defaults;
        defaults.binary = toolPath();
        return defaults;
    }

    void writeTemplate(const std::string& name, const std::string& text);
    void removeTemplate(const std::string& name);

    // Writes the product to dir()/name and returns its path.
    std::string writeProduct(const fixture::Product& product, const std::string& name = "product.hdf");
    std::string writeProduct(int kind, int nscans = 2) {
        return writeProduct(fixture::productOf(kind, nscans));
    }

    ToolRun run(const std::string& product) { return run(product, options()); }
    ToolRun run(const std::string& product, const ToolOptions& how);

    // What a complete run on a product of the test template set prints.
    static std::string expectedOutput(int kind, const std::string& path);

  private:
    std::optional<TempDir> temp_;
    std::string dir_;
    std::string tool_dir_;
};

// Whether a run with the test template set converted the product completely:
// the four attributes with their texts, and one swath holding its three
// children with their datasets linked; with `structure`, that set with
// another StructMetadata template, of that text.
bool convertedCompletely(const std::string& path, int kind, int nscans);
bool convertedCompletely(const std::string& path, int kind, int nscans, const std::string& structure);

// The attribute as text, or "<absent>" / "<type N>" when it is not CHAR8 text.
std::string textAttribute(const std::string& path, const std::string& name);

}  // namespace swathnote::testing
