#pragma once
// What the store's tests share: the tool in its directory (ToolTest), the
// product and its journal's path there, and strace, which injects the faults
// and records the calls.

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "template/expand.hpp"
#include "template/structure.hpp"
#include "template/tokens.hpp"
#include "tests/tool/tool_test.hpp"
#include "tests/fixture/features.hpp"
#include "tests/support/earlier_version.hpp"

namespace swathnote::testing {

inline constexpr char kStrace[] = "/usr/bin/strace";

class ProductTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        product_ = dir() + "product.hdf";
        journal_ = product_ + ".swathnote-journal";
    }

    static bool haveStrace() { return access(kStrace, X_OK) == 0; }

    // The tool run on the product under strace with `strace_args`, started
    // through `wrapper` (a program and its arguments) when there is one.
    ToolRun traced(const std::vector<std::string>& strace_args, const std::vector<std::string>& wrapper = {}) {
        ToolOptions how = options();
        how.binary = kStrace;
        std::vector<std::string> args = strace_args;
        args.push_back("--");
        args.insert(args.end(), wrapper.begin(), wrapper.end());
        args.insert(args.end(), {toolPath(), product_});
        return runTool(how, args);
    }

    // The lengths of the writes to `path` in a whole run on it, in order.
    std::vector<long> writesOf(const std::string& path) {
        const std::string trace = dir() + "writes.trace";
        ToolOptions how = options();
        how.binary = kStrace;
        runTool(how, {"-f", "-qq", "-o", trace, "-P", path, "-e", "trace=write", "--", toolPath(), path});
        std::vector<long> lengths;
        std::istringstream lines(readFile(trace));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t result = line.rfind(") = ");
            if (line.find(" write(") == std::string::npos || result == std::string::npos) continue;
            lengths.push_back(std::stol(line.substr(result + 4)));
        }
        return lengths;
    }

    // 1 km products of 2 scans with HDF4 features of their own, for the
    // sweeps to convert beside the plain one: datasets compressed with
    // deflate (written; SolarZenith among them, a field of the swath), and a
    // vgroup of the product's own that carries attributes.
    std::vector<std::pair<std::string, std::string>> featureProducts() {
        std::vector<std::pair<std::string, std::string>> made;
        const std::string compressed = dir() + "compressed.hdf";
        EXPECT_TRUE(fixture::writeDeflated(compressed, fixture::productOf(fixture::kMod021km, 2),
                                           {"EV_250_Aggr1km_RefSB", "EV_Band26", "SolarZenith"}, 6));
        made.emplace_back("compressed datasets", readFile(compressed));
        const std::string station = dir() + "station.hdf";
        EXPECT_TRUE(fixture::write(station, fixture::productOf(fixture::kMod021km, 2)) &&
                    fixture::addStationNote(station));
        made.emplace_back("a vgroup of its own with attributes", readFile(station));
        return made;
    }

    // The shipped StructMetadata template beside the tool in place of the
    // test one, or the test one again: with it a run names the dimensions of
    // the swath's fields (update/dimensions.hpp).
    void nameDimensions(bool named) {
        named_ = named;
        writeTemplate("MOD021KM.StructMetadata",
                      named ? readFile(shippedStructure()) : testTemplates()["MOD021KM.StructMetadata"]);
    }
    // The shipped template's text for the test product (2 scans).
    static std::string namedStructure() {
        std::string text = readFile(shippedStructure());
        tmpl::TokenTable tokens;
        tmpl::storeTokens(tokens, 2, tmpl::kGeoDim1km);
        tmpl::expandTokens(text, tokens);
        return text;
    }
    // Every dimension of every field of that swath has its name.
    static bool dimensionsNamed(const std::string& path) {
        constexpr char kSwath[] = "MODIS_SWATH_Type_L1B";
        const auto swath = tmpl::parseSwath(namedStructure(), kSwath);
        hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
        if (!swath || !sd.valid()) return false;
        for (const tmpl::SwathField& field : swath->fields) {
            hdf::SdDataset dataset{SDselect(sd.id(), SDnametoindex(sd.id(), field.name.c_str()))};
            for (size_t i = 0; i < field.dims.size(); ++i) {
                char name[H4_MAX_NC_NAME + 1] = {};
                int32 size = 0;
                int32 type = 0;
                int32 attributes = 0;
                if (SDdiminfo(SDgetdimid(dataset.id(), static_cast<intn>(i)), name, &size, &type, &attributes) ==
                        hdf::kFail ||
                    name != field.dims[i] + ":" + kSwath) {
                    return false;
                }
            }
        }
        return true;
    }
    // Whether the test product is converted completely, as the templates
    // beside the tool convert it.
    bool convertedNow(const std::string& path) const {
        if (!named_) return convertedCompletely(path, fixture::kMod021km, 2);
        return convertedCompletely(path, fixture::kMod021km, 2, namedStructure()) && dimensionsNamed(path);
    }
    // The product `before` (a file's path) as an earlier version converted
    // it with the shipped StructMetadata template: everything but the names
    // of its dimensions (tests/support/earlier_version.hpp). Leaves the test
    // template beside the tool.
    std::string convertedByAnEarlierVersion(const std::string& before) {
        nameDimensions(true);
        const std::string named = dir() + "named.hdf";
        const std::string earlier = dir() + "earlier.hdf";
        copyFile(before, named);
        EXPECT_EQ(run(named).exit_code, 0);
        copyFile(before, earlier);
        EXPECT_TRUE(convertAsBefore(earlier, named));
        nameDimensions(false);
        return readFile(earlier);
    }

    // A run that stored and then could not undo its store (`failed`, on the
    // product that held `before`): it ends with the line that says so, the
    // product changed and its journal kept; the next run restores it first
    // and converts it to what a run that nothing stopped makes of `before`.
    void expectKeptForTheNextRun(const ToolRun& failed, const std::string& before) {
        EXPECT_EQ(failed.exit_code, 1) << failed.output;
        const std::string line = "ERROR: changes to " + product_ + " could not be undone: it is changed, and " +
                                 journal_ + " is kept for the next run, which restores it first\n";
        ASSERT_GE(failed.output.size(), line.size()) << failed.output;
        EXPECT_EQ(failed.output.substr(failed.output.size() - line.size()), line) << failed.output;
        EXPECT_FALSE(readFile(product_) == before) << "the store did not reach the product";
        ASSERT_EQ(access(journal_.c_str(), F_OK), 0) << "no journal beside " << product_;

        const ToolRun again = run(product_);
        EXPECT_EQ(again.exit_code, 0) << again.output;
        EXPECT_NE(again.output.find("WARNING: " + product_ + " was restored after an interrupted run\n"),
                  std::string::npos)
            << again.output;
        EXPECT_NE(access(journal_.c_str(), F_OK), 0) << "the journal outlived the restore";
        const std::string restored_and_converted = readFile(product_);
        writeFile(product_, before);
        const ToolRun clean = run(product_);
        EXPECT_EQ(clean.exit_code, 0) << clean.output;
        EXPECT_TRUE(restored_and_converted == readFile(product_)) << "not converted as a run that nothing stopped";
    }

    std::string product_;
    std::string journal_;
    bool named_ = false;

  private:
    static std::string shippedStructure() { return std::string(SWATHNOTE_TEMPLATE_DIR) + "/MOD021KM.StructMetadata"; }
};

}  // namespace swathnote::testing
