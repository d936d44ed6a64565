// Terra's and Aqua's granules in one archive: each command converts only the
// granules of the satellite its template set names, and refuses one whose
// file name or Local Granule ID says it is the other's, or says both, with
// exit code 2, the command to run instead, and the file as it was. The
// commands are the build's: app/swathnote beside the Terra set and the Aqua
// entry point app/aqua/swathnote; and a copy of the tool beside the small
// test set, which names no platform and so converts every granule.

#include "tests/eos/swath_products.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace swathnote::testing {
namespace {

using SatelliteTest = ToolTest;

enum class Command { Terra, Aqua, NoPlatform };

// What a command does with a granule.
enum class Then { Converts, AquaGranule, TerraGranule, Disagree };

constexpr char kTerraName[] = "MOD021KM.A2026349.1200.061.2026349131502.hdf";
constexpr char kAquaName[] = "MYD021KM.A2026349.1200.061.2026349131502.hdf";

struct Case {
    const char* label;
    std::string name;  // the file name, as given on the command line (below the run's directory)
    std::optional<fixture::Attribute> id;  // the Local Granule ID; nullopt: none at all
    Then terra;
    Then aqua;
};

fixture::Attribute id(const std::string& text) { return fixture::text("Local Granule ID", text); }

std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
    return names;
}

std::string platformValue(const std::string& path) {
    const std::string core = textAttribute(path, "CoreMetadata.0");
    for (const char* platform : {"Terra", "Aqua"}) {
        if (core.find(std::string("VALUE                = \"") + platform + "\"") != std::string::npos) return platform;
    }
    return "<none>";
}

TEST_F(SatelliteTest, each_command_converts_its_own_granules_and_names_the_command_for_the_others) {
    const Case cases[] = {
        {"Terra by name and id", kTerraName, id(kTerraName), Then::Converts, Then::TerraGranule},
        {"Aqua by name and id", kAquaName, id(kAquaName), Then::AquaGranule, Then::Converts},
        {"Aqua by name alone", kAquaName, id("station granule 7"), Then::AquaGranule, Then::Converts},
        {"Terra by name, no id", kTerraName, std::nullopt, Then::Converts, Then::TerraGranule},
        {"Aqua by id alone", "granule.hdf", id(kAquaName), Then::AquaGranule, Then::Converts},
        {"Terra by id alone", "granule.hdf", id(kTerraName), Then::Converts, Then::TerraGranule},
        {"an id that is no text says nothing", "granule.hdf",
         fixture::raw("Local Granule ID", DFNT_UINT8, 8, "MYD021KM"), Then::Converts, Then::Converts},
        {"neither", "granule.hdf", id("station granule 7"), Then::Converts, Then::Converts},
        {"neither, no id", "granule.hdf", std::nullopt, Then::Converts, Then::Converts},
        {"lower case is neither", "myd021km.a2026349.hdf", id("mod021km.a2026349.hdf"), Then::Converts,
         Then::Converts},
        {"a prefix in the middle is neither", "L1B_MYD021KM.hdf", id("L1B_MOD021KM"), Then::Converts,
         Then::Converts},
        {"only the last component is the name", "MYD021KM dir/granule.hdf", id("granule"), Then::Converts,
         Then::Converts},
        {"Terra name, Aqua id", kTerraName, id(kAquaName), Then::Disagree, Then::TerraGranule},
        {"Aqua name, Terra id", kAquaName, id(kTerraName), Then::AquaGranule, Then::Disagree},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const Command command : {Command::Terra, Command::Aqua, Command::NoPlatform}) {
            const char* label = command == Command::Terra ? "swathnote" : command == Command::Aqua ? "swathnote-aqua" : "no platform";
            SCOPED_TRACE(std::string(c.label) + ", " + label);
            // Each run in a directory of its own, started there with the
            // relative name, as a batch starts it.
            const std::string where = dir() + "run" + std::to_string(n++) + "/";
            const std::string path = where + c.name;
            ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
            const auto slash = c.name.rfind('/');
            if (slash != std::string::npos) {
                ASSERT_EQ(mkdir((where + c.name.substr(0, slash)).c_str(), 0755), 0);
            }
            fixture::Product product = fixture::productOf(fixture::kMod021km, 2);
            auto& globals = product.globals;
            globals.erase(std::remove_if(globals.begin(), globals.end(),
                                         [](const fixture::Attribute& a) { return a.name == "Local Granule ID"; }),
                          globals.end());
            if (c.id) product.globals.push_back(*c.id);
            ASSERT_TRUE(fixture::write(path, product));
            const std::string before = readFile(path);
            const std::set<std::string> files = filesIn(path.substr(0, path.rfind('/')));

            ToolOptions how;
            how.binary = command == Command::Terra ? SWATHNOTE_BINARY : command == Command::Aqua ? aquaCommand() : toolPath();
            how.cwd = where;
            const ToolRun result = runTool(how, {c.name});
            EXPECT_EQ(result.errors, "");

            const Then then = command == Command::Terra ? c.terra : command == Command::Aqua ? c.aqua : Then::Converts;
            if (then == Then::Converts) {
                EXPECT_EQ(result.exit_code, 0) << result.output;
                EXPECT_EQ(result.output.rfind(std::string(kBanner) + "Appending HDF-EOS/ECS metadata to " + c.name + "\n", 0), 0u)
                    << result.output;
                EXPECT_EQ(result.output.find("ERROR"), std::string::npos) << result.output;
                EXPECT_EQ(platformValue(path), command == Command::Terra ? "Terra" : command == Command::Aqua ? "Aqua" : "<none>");
                continue;
            }
            const std::string message = then == Then::AquaGranule
                                            ? "ERROR: " + c.name + " is an Aqua granule: run swathnote-aqua on it\n"
                                        : then == Then::TerraGranule
                                            ? "ERROR: " + c.name + " is a Terra granule: run swathnote on it\n"
                                            : "ERROR: the name and the Local Granule ID of " + c.name +
                                                  " name different satellites\n";
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_EQ(result.output, kBanner + message);
            EXPECT_TRUE(readFile(path) == before) << "the refused granule was changed";
            EXPECT_EQ(filesIn(path.substr(0, path.rfind('/'))), files) << "a file was left beside the granule";
        }
    }
}

TEST_F(SatelliteTest, a_granule_named_for_the_other_satellite_is_refused_before_its_journal_is_looked_at) {
    // Refused by its name, the granule is not locked, and what lies at its
    // journal's path is neither applied nor judged: it is for the command
    // that converts the granule (which here refuses a symbolic link).
    const std::string path = dir() + kAquaName;
    ASSERT_TRUE(fixture::write(path, fixture::aquaGranule(fixture::productOf(fixture::kMod03, 2))));
    const std::string journal = path + ".swathnote-journal";
    ASSERT_EQ(symlink("elsewhere", journal.c_str()), 0);
    const std::string before = readFile(path);
    const auto target = [&journal] {
        char text[64] = {};
        return readlink(journal.c_str(), text, sizeof text - 1) < 0 ? std::string("<none>") : std::string(text);
    };

    ToolOptions how;
    how.binary = SWATHNOTE_BINARY;
    const ToolRun refused = runTool(how, {path});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.output, kBanner + std::string("ERROR: ") + path + " is an Aqua granule: run swathnote-aqua on it\n");
    EXPECT_TRUE(readFile(path) == before);
    EXPECT_EQ(target(), "elsewhere");

    how.binary = aquaCommand();
    const ToolRun judged = runTool(how, {path});
    EXPECT_EQ(judged.exit_code, 1) << judged.output;
    EXPECT_NE(judged.output.find("ERROR: " + journal + " is not used: it is a symbolic link\n"), std::string::npos)
        << judged.output;
    EXPECT_TRUE(readFile(path) == before);
}

}  // namespace
}  // namespace swathnote::testing
