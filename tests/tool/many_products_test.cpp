// Runs on many products: each product converted as a run on it alone
// converts it, in the order given, its lines ended by one that names it and
// that run's code; the run's code the largest of theirs; one product never
// stopping the next, nor a kill of the run reaching past the product it
// was converting.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "tests/support/damage.hpp"
#include "tests/tool/tool_test.hpp"

namespace swathnote::testing {
namespace {

constexpr char kStrace[] = "/usr/bin/strace";
constexpr uid_t kNobody = 65534;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string endLine(const std::string& path, int code) { return path + ": exit code " + std::to_string(code) + "\n"; }


// What a product is after the run.
enum class After { Converted, Untouched };

// A file a case makes in the run's directory (or, with no maker, leaves
// absent), of `kind` with `nscans` scans where it is a product.
struct File {
    std::string name;
    std::function<void(const std::string& path)> make;
    After after;
    int kind = fixture::kMod021km;
    int nscans = 2;
};

struct Case {
    const char* label;
    std::vector<File> files;
    std::vector<std::string> args;  // as given, in the run's directory
    std::vector<int> codes;         // each product's, in the order of the products given
    bool as_nobody = false;
};

class ManyProductsTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        // The set names Terra, so that a run refuses Aqua's granules: through
        // MOD01's core template, which no case below converts.
        writeTemplate("MOD01.CoreMetadata",
                      "GROUP = INVENTORYMETADATA\nOBJECT = ASSOCIATEDPLATFORMSHORTNAME\n  VALUE = \"Terra\"\n"
                      "END_OBJECT = ASSOCIATEDPLATFORMSHORTNAME\nEND_GROUP = INVENTORYMETADATA\n");
    }

    // A fresh directory under dir() holding the case's files, owned by
    // nobody for a run as nobody.
    std::string makeFiles(const Case& c, const std::string& name) {
        const std::string in = dir() + name + "/";
        EXPECT_EQ(mkdir(in.c_str(), 0755), 0);
        for (const File& file : c.files) {
            if (file.make) file.make(in + file.name);
        }
        if (c.as_nobody) {
            for (const auto& entry : std::filesystem::directory_iterator(in)) {
                EXPECT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
            }
            EXPECT_EQ(chown(in.c_str(), kNobody, kNobody), 0);
        }
        return in;
    }

    ToolRun runIn(const std::string& in, const std::vector<std::string>& args, bool as_nobody) {
        ToolOptions how = options();
        how.cwd = in;
        how.as_nobody = as_nobody;
        return runTool(how, args);
    }
};

fixture::Product sound(int kind) { return fixture::productOf(kind, 2); }

std::function<void(const std::string&)> writes(const fixture::Product& product) {
    return [product](const std::string& path) { EXPECT_TRUE(fixture::write(path, product)) << path; };
}

// Every case is run twice on the same files: as a run on each product alone,
// one after the other in the order given, and then, the files put back as
// they were, with all its products on one command line. The two print the
// same lines, the second with each product's line of its code after them,
// exit with the largest code, and leave the same bytes; and each product is
// then converted completely or left as it was, as the case says.
TEST_F(ManyProductsTest, each_product_is_converted_as_a_run_on_it_alone_converts_it) {
    const bool root = geteuid() == 0;
    const auto damaged = [](const std::string& path) {
        ASSERT_TRUE(fixture::write(path, sound(fixture::kMod02qkm)));
        ASSERT_TRUE(retag(path, "Var0.0", 106, 104).has_value()) << path;
    };
    const auto unwritable = [](const std::string& path) {
        ASSERT_TRUE(fixture::write(path, sound(fixture::kMod03)));
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    };
    const std::string aqua = "MYD021KM.A2026349.1200.061.2026349131502.hdf";
    const auto text = [](const std::string& path) { writeFile(path, "not an HDF file\n"); };
    const auto linked = [](const std::string& path) {
        const std::string original = path.substr(0, path.rfind('/') + 1) + "a.hdf";
        ASSERT_EQ(link(original.c_str(), path.c_str()), 0);
    };
    std::vector<Case> cases = {
        {"all sound",
         {{"a.hdf", writes(sound(fixture::kMod03)), After::Converted, fixture::kMod03},
          {"b.hdf", writes(sound(fixture::kMod021km)), After::Converted, fixture::kMod021km},
          {"c.hdf", writes(sound(fixture::kMod02hkm)), After::Converted, fixture::kMod02hkm},
          {"d.hdf", writes(sound(fixture::kMod02qkm)), After::Converted, fixture::kMod02qkm}},
         {"a.hdf", "b.hdf", "c.hdf", "d.hdf"},
         {0, 0, 0, 0}},
        {"one damaged among sound ones",
         {{"a.hdf", writes(sound(fixture::kMod021km)), After::Converted},
          {"damaged.hdf", damaged, After::Untouched},
          {"c.hdf", writes(sound(fixture::kMod02hkm)), After::Converted, fixture::kMod02hkm}},
         {"a.hdf", "damaged.hdf", "c.hdf"},
         {0, 1, 0}},
        {"one of the other satellite",
         {{"a.hdf", writes(sound(fixture::kMod021km)), After::Converted},
          {aqua, writes(fixture::aquaGranule(sound(fixture::kMod021km))), After::Untouched},
          {"c.hdf", writes(sound(fixture::kMod03)), After::Converted, fixture::kMod03}},
         {"a.hdf", aqua, "c.hdf"},
         {0, 2, 0}},
        {"one not a product and one missing, first and last",
         {{"text.hdf", text, After::Untouched},
          {"b.hdf", writes(sound(fixture::kMod02qkm)), After::Converted, fixture::kMod02qkm}},
         {"text.hdf", "b.hdf", "missing.hdf"},
         {2, 0, 2}},
        // The second turn of each is a second run on a converted product.
        {"a product named twice: by its path, another spelling of it and a hard link",
         {{"a.hdf", writes(sound(fixture::kMod021km)), After::Converted},
          {"b.hdf", writes(sound(fixture::kMod03)), After::Converted, fixture::kMod03},
          {"link.hdf", linked, After::Converted}},
         {"a.hdf", "b.hdf", "a.hdf", "./a.hdf", "link.hdf", "b.hdf"},
         {0, 0, 0, 0, 0, 0}},
        // Options are read in the first argument alone.
        {"names beginning with - after --",
         {{"-a.hdf", writes(sound(fixture::kMod021km)), After::Converted},
          {"--help", writes(sound(fixture::kMod03)), After::Converted, fixture::kMod03},
          {"--", writes(sound(fixture::kMod02hkm)), After::Converted, fixture::kMod02hkm},
          {"-", writes(sound(fixture::kMod02qkm)), After::Converted, fixture::kMod02qkm}},
         {"--", "-a.hdf", "--help", "--", "-", "--check"},
         {0, 0, 0, 0, 2}},
        {"names beginning with - after a product",
         {{"a.hdf", writes(sound(fixture::kMod021km)), After::Converted},
          {"--version", writes(sound(fixture::kMod03)), After::Converted, fixture::kMod03}},
         {"a.hdf", "--version", "-x"},
         {0, 0, 2}},
    };
    if (root) {
        cases.push_back({"one unwritable, run as another user",
                         {{"a.hdf", writes(sound(fixture::kMod021km)), After::Converted},
                          {"read-only.hdf", unwritable, After::Untouched},
                          {"c.hdf", writes(sound(fixture::kMod02qkm)), After::Converted, fixture::kMod02qkm}},
                         {"a.hdf", "read-only.hdf", "c.hdf"},
                         {0, 1, 0},
                         true});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string in = makeFiles(c, "case-" + std::to_string(&c - cases.data()));
        std::map<std::string, std::string> before;
        for (const File& file : c.files) before[file.name] = readFile(in + file.name);

        const bool ended = c.args.front() == "--";
        const std::vector<std::string> products(c.args.begin() + (ended ? 1 : 0), c.args.end());
        ASSERT_EQ(products.size(), c.codes.size());
        std::string expected = kBanner;
        int worst = 0;
        for (size_t i = 0; i < products.size(); ++i) {
            SCOPED_TRACE(products[i]);
            std::vector<std::string> one = {products[i]};
            if (products[i].front() == '-') one.insert(one.begin(), "--");
            const ToolRun single = runIn(in, one, c.as_nobody);
            EXPECT_EQ(single.exit_code, c.codes[i]) << single.output;
            ASSERT_EQ(single.output.substr(0, std::strlen(kBanner)), kBanner);
            expected += single.output.substr(std::strlen(kBanner)) + endLine(products[i], single.exit_code);
            worst = std::max(worst, single.exit_code);
        }
        // The library writes a product's path into it: the run on all of
        // them is on the same files, put back as they were.
        std::map<std::string, std::string> alone;
        for (const File& file : c.files) alone[file.name] = readFile(in + file.name);
        for (const File& file : c.files) {
            if (file.make) writeFile(in + file.name, before[file.name]);
        }

        const ToolRun result = runIn(in, c.args, c.as_nobody);
        EXPECT_EQ(result.exit_code, worst);
        EXPECT_EQ(result.output, expected);
        EXPECT_EQ(result.errors, "");
        for (const File& file : c.files) {
            SCOPED_TRACE(file.name);
            const std::string path = in + file.name;
            EXPECT_TRUE(readFile(path) == alone[file.name]) << "not as the runs alone left it";
            if (file.after == After::Converted) {
                EXPECT_TRUE(convertedCompletely(path, file.kind, file.nscans));
            } else {
                EXPECT_TRUE(readFile(path) == before[file.name]) << "changed";
            }
            EXPECT_FALSE(exists(path + ".swathnote-journal"));
        }
    }
}

// No descriptor outlives its product's turn: with the run allowed few more
// than one product needs, hundreds of products in one run are all
// converted, and the last as the first.
TEST_F(ManyProductsTest, hundreds_of_products_in_one_run_leak_nothing_from_one_to_the_next) {
    constexpr int kProducts = 300;
    const fixture::Product product = sound(fixture::kMod03);
    std::vector<std::string> args = {"--nofile=24:24", "--", toolPath()};
    std::string expected = kBanner;
    for (int i = 0; i < kProducts; ++i) {
        const std::string path = writeProduct(product, "p" + std::to_string(i) + ".hdf");
        args.push_back(path);
        expected += expectedOutput(fixture::kMod03, path).substr(std::strlen(kBanner)) + endLine(path, 0);
    }
    ToolOptions how = options();
    how.binary = "/usr/bin/prlimit";
    if (!exists(how.binary)) GTEST_SKIP() << "needs prlimit to lower the descriptors a run may open";
    const ToolRun result = runTool(how, args);
    EXPECT_EQ(result.exit_code, 0);
    // The first line that differs, not all of them.
    const auto [differs, _] = std::mismatch(expected.begin(), expected.end(), result.output.begin(),
                                            result.output.end());
    const size_t line = expected.rfind('\n', static_cast<size_t>(differs - expected.begin()));
    EXPECT_TRUE(result.output == expected)
        << "from: " << result.output.substr(line == std::string::npos ? 0 : line + 1, 300);
    EXPECT_EQ(result.errors, "");
    for (int i : {0, kProducts / 2, kProducts - 1}) {
        EXPECT_TRUE(convertedCompletely(args[3 + i], fixture::kMod03, 2)) << args[3 + i];
    }
}

// The process ids whose executable is `program`.
std::vector<pid_t> processesOf(const std::string& program) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error) == program) found.push_back(std::stoi(name));
    }
    return found;
}

// Whether another run could lock the product now (and lets it go at once).
bool lockable(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return locked;
}


// A kill of the run (the signals an operator or a batch's scheduler sends)
// while the second of three products is stored: the first is converted and
// its lines are out, the second is left with its journal, which the next run
// restores it from first, the third is as it was, and no worker is left.
// The second's stores are slowed (strace delays each write to it) so that
// the kill lands while the worker writes it.
TEST_F(ManyProductsTest, a_kill_while_the_second_of_three_is_stored_reaches_no_further) {
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to slow the store";
    const std::string worker_program = toolDir() + "swathnote-worker";
    for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string in = dir() + "killed-" + std::to_string(signal) + "/";
        ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
        const std::string first = in + "first.hdf";
        const std::string second = in + "second.hdf";
        const std::string third = in + "third.hdf";
        for (const std::string& path : {first, second, third}) {
            ASSERT_TRUE(fixture::write(path, sound(fixture::kMod021km)));
        }
        const std::string original = readFile(second);
        const std::string third_before = readFile(third);
        // The second as a run that is not killed converts it, at its own
        // path, which the library writes into it; then put back as it was.
        ASSERT_EQ(run(second).exit_code, 0);
        const std::string converted = readFile(second);
        writeFile(second, original);

        const std::string printed = in + "printed";
        const pid_t tracer = fork();
        ASSERT_GE(tracer, 0);
        if (tracer == 0) {
            const int out = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null_fd = open("/dev/null", O_WRONLY);
            dup2(out, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
            // As an operator's shell leaves them, whatever this test was
            // started with.
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            const std::string tool = toolPath();
            const char* argv[] = {kStrace, "-f", "-qq", "-o", "/dev/null", "-P", second.c_str(),
                                  "-e", "trace=write,pwrite64,pwritev,writev", "-e",
                                  "inject=write,pwrite64,pwritev,writev:delay_enter=100000", "--", tool.c_str(),
                                  first.c_str(), second.c_str(), third.c_str(), nullptr};
            execv(kStrace, const_cast<char**>(argv));
            _exit(127);
        }
        // The tool is the tracer's child; the store is under way once the
        // second's bytes have begun to change.
        std::optional<pid_t> tool;
        EXPECT_TRUE(within(60, [&] {
            return exists(second + ".swathnote-journal") && readFile(second) != original;
        })) << "the store of the second never began";
        for (const pid_t pid : processesOf(toolPath())) tool = pid;
        const std::vector<pid_t> workers = processesOf(worker_program);
        ASSERT_TRUE(tool.has_value());
        EXPECT_EQ(workers.size(), 1u);
        // Only the product being converted is locked: the first's lock went
        // with its turn, the third's is not taken yet.
        EXPECT_TRUE(lockable(first));
        EXPECT_FALSE(lockable(second));
        EXPECT_TRUE(lockable(third));
        ASSERT_EQ(kill(*tool, signal), 0);
        EXPECT_TRUE(within(10, [&] { return processesOf(worker_program).empty(); })) << "a worker outlived its tool";
        int status = 0;
        ASSERT_EQ(waitpid(tracer, &status, 0), tracer);

        // Its lines up to the store of the second, the first's end among them.
        EXPECT_EQ(readFile(printed), expectedOutput(fixture::kMod021km, first) + endLine(first, 0) +
                                         "Appending HDF-EOS/ECS metadata to " + second + "\n*\n");
        EXPECT_TRUE(convertedCompletely(first, fixture::kMod021km, 2));
        EXPECT_FALSE(exists(first + ".swathnote-journal"));
        EXPECT_TRUE(exists(second + ".swathnote-journal"));
        EXPECT_TRUE(readFile(third) == third_before) << "the third was touched";
        EXPECT_FALSE(exists(third + ".swathnote-journal"));

        // The same run again: the first's second run changes nothing, the
        // second is restored and converted, the third converted.
        const std::string first_converted = readFile(first);
        const ToolRun again = runTool(options(), {first, second, third});
        EXPECT_EQ(again.exit_code, 0) << again.output;
        const std::string restored = "WARNING: " + second + " was restored after an interrupted run\n";
        EXPECT_NE(again.output.find(endLine(first, 0) + restored), std::string::npos) << again.output;
        EXPECT_TRUE(readFile(first) == first_converted);
        EXPECT_TRUE(readFile(second) == converted);
        EXPECT_TRUE(convertedCompletely(third, fixture::kMod021km, 2));
        for (const std::string& path : {first, second, third}) EXPECT_FALSE(exists(path + ".swathnote-journal"));
    }
}

}  // namespace
}  // namespace swathnote::testing
