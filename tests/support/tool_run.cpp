/*
 * Starts a program with fork and execv, captures both its output streams through pipes and gives
 * back its exit code or signal; beside that it makes and clears test directories and handles whole
 * files. runTool prepares the arguments before the fork, applies the options in the child alone,
 * and waits for the child only after both pipes have reached their end. TempDir makes its
 * directory on construction and hands it to removeTree on destruction, unless the current test has
 * failed.
 */
#include "tests/support/tool_run.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace swathnote::testing {

namespace {

std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    close(fd);
    return text;
}

}  // namespace

ToolRun runTool(const ToolOptions& options, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    std::string program = options.binary;
    if (options.as_nobody) {
        program = "/usr/bin/setpriv";
        argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", options.binary};
    } else {
        argv = {options.argv0.value_or(options.binary)};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // These pointers go into the strings of argv, so argv must not change from here until execv.
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        // Set after the fork, so the test's own environment stays as it was.
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        // A negative value means no limit, while 0 is a real one. An ignored signal stays ignored
        // across execv, so the started program inherits this setting along with the limit.
        if (options.file_size_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(program.c_str(), raw.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process; 127 marks a failed start, 126 a failed chdir.
        _exit(127);
    }
    // The parent must give up its write ends, or drain would never see the end of the pipes.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ToolRun run;
    // Standard error is small; read standard output first, then it.
    run.output = drain(out_pipe[0]);
    run.errors = drain(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

TempDir::TempDir(const std::string& label) {
    // The harness of tests/filesystems/ points the tests at a file system it
    // has mounted.
    const char* root = std::getenv("SWATHNOTE_TEST_ROOT");
    std::string base = root && *root ? root : ::testing::TempDir();
    if (base.back() != '/') base += '/';
    std::string pattern = base + "swathnote-" + label + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    // mkdtemp creates the directory with mode 0700, which would shut out a run as nobody.
    chmod(pattern.c_str(), 0755);
    path_ = pattern + "/";
}

TempDir::~TempDir() {
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "the test failed: its files are left in %s\n", path_.c_str());
        return;
    }
    if (!removeTree(path_)) std::fprintf(stderr, "could not remove all of %s\n", path_.c_str());
}

bool removeTree(const std::string& path) {
    // Depth first, so that a directory is emptied before it is removed; links
    // are removed, never followed. What cannot be removed is passed over:
    // whether all went is told by the path itself, afterwards.
    const auto remove_one = [](const char* name, const struct stat*, int type, struct FTW*) {
        if (type == FTW_DP) {
            rmdir(name);
        } else {
            unlink(name);
        }
        // A value other than 0 would end the walk at this entry.
        return 0;
    };
    nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    struct stat left {};
    // Only ENOENT counts as gone; another lstat error gives false. A path that never existed gives
    // true.
    return lstat(path.c_str(), &left) != 0 && errno == ENOENT;
}

// The condition is tested before the clock, so it is tried at least once even with 0 seconds. The
// wait can overrun by one sleep and the time the condition itself takes.
bool within(double seconds, const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A file that cannot be opened reads as an empty string, with no error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Carrying over the permission bits keeps a copied program executable.
void copyFile(const std::string& from, const std::string& to) {
    writeFile(to, readFile(from));
    struct stat info {};
    if (stat(from.c_str(), &info) == 0) chmod(to.c_str(), info.st_mode & 07777);
}

}  // namespace swathnote::testing
