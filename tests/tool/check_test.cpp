// The operator's commands: --help, --version, -- and --check, which tells
// what a run would do to each product and writes nothing, whoever runs it
// and wherever the archive is.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/tool/tool_test.hpp"

namespace swathnote::testing {
namespace {

constexpr char kStrace[] = "/usr/bin/strace";

const char kUsage[] = "Usage: swathnote mod_product_file\n\nwarning: product file must be writable !\n";

class OptionsTest : public ToolTest {};

TEST_F(OptionsTest, only_the_first_argument_is_an_option) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int exit_code;
        std::string output;  // after the banner
    };
    const std::string listed =
        "\n"
        "       swathnote --check PRODUCT...   tells what each product needs, and writes nothing\n"
        "       swathnote --version            the build, and whether the worker beside it is of that build\n"
        "       swathnote --help               this text\n"
        "       swathnote -- PRODUCT...        converts each PRODUCT, even one whose name begins with -\n";
    const Case cases[] = {
        {"no argument", {}, 1, kUsage},
        {"--help", {"--help"}, 0, kUsage + listed},
        {"--help and more", {"--help", "product.hdf"}, 0, kUsage + listed},
        {"an unknown option", {"-x"}, 1, kUsage},
        {"an unknown long option", {"--convert"}, 1, kUsage},
        {"a lone -", {"-"}, 1, kUsage},
        {"-- without a product", {"--"}, 1, kUsage},
        {"--check without a product", {"--check"}, 1, kUsage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ToolRun result = runTool(options(), c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.output, kBanner + c.output);
        EXPECT_EQ(result.errors, "");
    }
}

TEST_F(OptionsTest, after_double_dash_a_name_beginning_with_a_dash_is_a_product) {
    const std::string path = writeProduct(fixture::productOf(fixture::kMod021km, 2), "-x.hdf");
    ToolOptions how = options();
    how.cwd = dir();
    const ToolRun result = runTool(how, {"--", "-x.hdf"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, expectedOutput(fixture::kMod021km, "-x.hdf"));
    EXPECT_TRUE(convertedCompletely(path, fixture::kMod021km, 2));
    // The option is only ever the first argument: a product named "--help"
    // after "--" is converted, not answered.
    const std::string help = writeProduct(fixture::productOf(fixture::kMod021km, 2), "--help");
    EXPECT_EQ(runTool(how, {"--", "--help"}).exit_code, 0);
    EXPECT_TRUE(convertedCompletely(help, fixture::kMod021km, 2));
}

TEST_F(OptionsTest, version_names_the_build_and_its_worker) {
    const std::string worker = toolDir() + "swathnote-worker";
    const ToolRun same = runTool(options(), {"--version"});
    EXPECT_EQ(same.exit_code, 0) << same.output;
    const std::regex build(std::string(kBanner) + "swathnote build [0-9a-f]{16}\nworker " + worker +
                           ": of the same build\n");
    EXPECT_TRUE(std::regex_match(same.output, build)) << same.output;

    // Another build's worker, or an older one that does not answer; none.
    const std::string word = same.output.substr(std::strlen(kBanner), same.output.find('\n', std::strlen(kBanner)) -
                                                                           std::strlen(kBanner) + 1);
    copyFile(SWATHNOTE_OTHER_BUILD_WORKER, worker);
    const ToolRun other = runTool(options(), {"--version"});
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_EQ(other.output, kBanner + word + "worker " + worker + ": of another build\n");
    writeFile(worker, "#!/bin/sh\nexit 2\n");
    chmod(worker.c_str(), 0755);
    EXPECT_EQ(runTool(options(), {"--version"}).output, kBanner + word + "worker " + worker + ": of another build\n");
    unlink(worker.c_str());
    const ToolRun missing = runTool(options(), {"--version"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.output, kBanner + word + "worker " + worker + ": missing\n");
}

class CheckTest : public ToolTest {
  protected:
    // The test template set, made Terra's: its core metadata names the
    // platform, so that the other satellite's granule is told.
    void SetUp() override {
        ToolTest::SetUp();
        for (int kind : {fixture::kMod01, fixture::kMod03, fixture::kMod021km, fixture::kMod02hkm, fixture::kMod02qkm}) {
            const std::string core = toolDir() + shortName(kind) + ".CoreMetadata";
            writeFile(core, readFile(core) + "OBJECT = ASSOCIATEDPLATFORMSHORTNAME\nVALUE = \"Terra\"\nEND_OBJECT = "
                                             "ASSOCIATEDPLATFORMSHORTNAME\n");
        }
    }

    // The products of the table, in a directory of their own.
    struct Product {
        std::string name;
        std::string line;  // after "PATH: "
        int code;
    };

    std::vector<Product> makeProducts(const std::string& in) {
        std::vector<Product> made;
        const auto add = [&](const std::string& name, const fixture::Product& product, const std::string& line,
                             int code) {
            EXPECT_TRUE(fixture::write(in + name, product));
            made.push_back({name, line, code});
        };
        const fixture::Product plain = fixture::productOf(fixture::kMod021km, 2);
        add("fresh.hdf", plain, "needs a run: it has no metadata", 1);

        add("converted.hdf", plain, "converted", 0);
        EXPECT_EQ(run(in + "converted.hdf").exit_code, 0);

        // Converted by an older template set: its core metadata differs.
        const std::string core = toolDir() + "MOD021KM.CoreMetadata";
        const std::string current = readFile(core);
        writeFile(core, "an older core text\n");
        add("older.hdf", plain, "converted, with other metadata than this template set gives: CoreMetadata.0", 1);
        EXPECT_EQ(run(in + "older.hdf").exit_code, 0);
        writeFile(core, current);

        // The metadata of a run, and no swath.
        fixture::Product bare = plain;
        for (const char* name : {"HDFEOSVersion", "StructMetadata.0", "CoreMetadata.0", "ArchiveMetadata.0"}) {
            bare.globals.push_back(fixture::text(name, textAttribute(in + "converted.hdf", name)));
        }
        add("no_swath.hdf", bare, "needs a run: it has metadata but not its swath", 1);

        // A swath made from a field list without one of its fields.
        const std::string list = toolDir() + "MOD021KM.DataVGroup";
        const std::string fields = readFile(list);
        writeFile(list, fields.substr(0, fields.rfind('\n', fields.size() - 2) + 1));
        add("short_swath.hdf", plain, "needs a run: its swath lacks " + dataFields(fixture::kMod021km).back(), 1);
        EXPECT_EQ(run(in + "short_swath.hdf").exit_code, 0);
        writeFile(list, fields);

        add("journaled.hdf", plain, "", 1);
        writeFile(in + "journaled.hdf.swathnote-journal", "left by a run that did not complete");
        made.back().line = "needs a run: " + in + "journaled.hdf.swathnote-journal, the journal of a run that did "
                           "not complete, is beside it";

        add("MYD021KM.A2026349.1110.061.hdf", fixture::aquaGranule(plain),
            "not a product swathnote converts: it is an Aqua granule: swathnote-aqua converts it", 2);
        writeFile(in + "text.hdf", "GROUP=SwathStructure\nEND\n");
        made.push_back({"text.hdf", "not a product swathnote converts: it is not an HDF4 file, or its index is damaged",
                        2});
        made.push_back({"absent.hdf", "not a product swathnote converts: it can not be opened: No such file or directory",
                        2});
        return made;
    }

    // The tool's check of each product, one at a time and all at once.
    void expectStates(const std::vector<Product>& products, const std::string& in, const ToolOptions& how,
                      const std::vector<std::string>& before = {}) {
        std::string all;
        std::vector<std::string> check = before;
        check.push_back("--check");
        std::vector<std::string> args = check;
        int worst = 0;
        for (const Product& p : products) {
            SCOPED_TRACE(p.name);
            std::vector<std::string> one = check;
            one.push_back(in + p.name);
            const ToolRun result = runTool(how, one);
            const std::string line = in + p.name + ": " + p.line + "\n";
            EXPECT_EQ(result.output, kBanner + line);
            EXPECT_EQ(result.exit_code, p.code);
            all += line;
            args.push_back(in + p.name);
            worst = std::max(worst, p.code);
        }
        const ToolRun together = runTool(how, args);
        EXPECT_EQ(together.output, kBanner + all);
        EXPECT_EQ(together.exit_code, worst);
    }

    // The bytes and times of every file in `in`.
    static std::string stateOf(const std::string& in) {
        std::ostringstream state;
        for (const std::string& name : listDirectory(in)) {
            struct stat info {};
            lstat((in + name).c_str(), &info);
            state << name << " " << info.st_size << " " << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec << " "
                  << std::hash<std::string>{}(readFile(in + name)) << "\n";
        }
        return state.str();
    }

    static std::vector<std::string> listDirectory(const std::string& in);
};

std::vector<std::string> CheckTest::listDirectory(const std::string& in) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(in)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CheckTest, each_state_is_told_and_nothing_is_written) {
    const std::string in = dir() + "archive/";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    const std::vector<Product> products = makeProducts(in);
    const std::string before = stateOf(in);
    expectStates(products, in, options());
    EXPECT_EQ(stateOf(in), before) << "the check changed the archive";
}

TEST_F(CheckTest, a_read_only_archive_checked_by_another_user_is_told_the_same_and_never_written) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to see every call";
    const std::string in = dir() + "archive/";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    const std::vector<Product> products = makeProducts(in);
    for (const std::string& name : listDirectory(in)) chmod((in + name).c_str(), 0444);
    ASSERT_EQ(chmod(in.c_str(), 0555), 0);
    const std::string before = stateOf(in);

    // Every call that could make, change or remove a file is recorded, in
    // a directory the other user may write: one file a process and run
    // (-ff), so that no call is split across lines by another process's
    // and every run's calls are kept.
    const std::string traces = dir() + "traces/";
    ASSERT_EQ(mkdir(traces.c_str(), 0777), 0);
    ASSERT_EQ(chmod(traces.c_str(), 0777), 0);
    const std::string trace = traces + "check.trace";
    ToolOptions how = options();
    how.binary = kStrace;
    how.as_nobody = true;
    how.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    const std::vector<std::string> traced = {
        "-ff", "-qq", "-y", "-o", trace, "-e",
        "trace=write,pwrite64,writev,ftruncate,truncate,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,"
        "unlink,unlinkat,link,linkat,symlink,symlinkat,utimensat,fchmod,fchmodat,chmod,fchown,chown",
        "--", toolPath()};
    expectStates(products, in, how, traced);
    EXPECT_EQ(stateOf(in), before) << "the check changed the archive";

    // No call wrote to a file or made, changed or removed one: the only
    // writes are to the pipes the tool and its worker talk through and to
    // standard output, and every open is for reading.
    std::string recorded;
    for (const std::string& name : listDirectory(traces)) recorded += readFile(traces + name);
    std::istringstream lines(recorded);
    int calls = 0;
    for (std::string line; std::getline(lines, line);) {
        ++calls;
        const bool opens = line.rfind("openat(", 0) == 0;
        const bool writes = line.rfind("write(", 0) == 0 || line.rfind("writev(", 0) == 0;
        if (opens && line.find("\"/dev/null\"") != std::string::npos) {
            // The worker's standard error.
        } else if (opens) {
            EXPECT_EQ(line.find("O_WRONLY"), std::string::npos) << line;
            EXPECT_EQ(line.find("O_RDWR"), std::string::npos) << line;
            EXPECT_EQ(line.find("O_CREAT"), std::string::npos) << line;
        } else if (writes) {
            EXPECT_TRUE(line.find("pipe:[") != std::string::npos || line.find("write(1<") != std::string::npos ||
                        line.find("</dev/null") != std::string::npos)
                << line;
        } else if (line.find(" = -1 ") == std::string::npos && line.find("+++") == std::string::npos &&
                   line.find("---") == std::string::npos) {
            ADD_FAILURE() << "a call that changes files: " << line;
        }
    }
    EXPECT_GT(calls, 0) << "strace recorded nothing";
    chmod(in.c_str(), 0755);
}

TEST_F(CheckTest, a_product_a_run_holds_is_told_as_being_converted) {
    const std::string path = writeProduct(fixture::productOf(fixture::kMod021km, 2));
    // A run holds its product locked exclusively for as long as it works on it.
    const int held = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const ToolRun busy = runTool(options(), {"--check", path});
    EXPECT_EQ(busy.exit_code, 1);
    EXPECT_EQ(busy.output, kBanner + path + ": being converted by another run\n");
    close(held);
    const ToolRun free = runTool(options(), {"--check", path});
    EXPECT_EQ(free.output, kBanner + path + ": needs a run: it has no metadata\n");

    // And a check, holding it shared while it reads, keeps a run from
    // storing meanwhile: a run waits for the lock.
    const int checking = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(checking, LOCK_SH), 0);
    const int run = open(path.c_str(), O_RDONLY);
    EXPECT_NE(flock(run, LOCK_EX | LOCK_NB), 0);
    close(run);
    close(checking);
}

TEST_F(CheckTest, where_locks_are_refused_the_line_says_it_cannot_tell) {
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to refuse the lock";
    const std::string path = writeProduct(fixture::productOf(fixture::kMod021km, 2));
    ToolOptions how = options();
    how.binary = kStrace;
    how.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    const ToolRun result = runTool(
        how, {"-f", "-qq", "-o", "/dev/null", "-e", "trace=flock", "-e", "inject=flock:error=ENOLCK", "--", toolPath(),
              "--check", path});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, kBanner + path +
                                 ": needs a run: it has no metadata; whether a run is converting it can not be told "
                                 "here: No locks available\n");
}

}  // namespace
}  // namespace swathnote::testing
