#pragma once
// What the store's tests share: the tool in its directory (ToolTest), the
// product and its journal's path there, and strace, which injects the faults
// and records the calls.

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/app/tool_test.hpp"
#include "tests/fixture/features.hpp"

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

    std::string product_;
    std::string journal_;
};

}  // namespace swathnote::testing
