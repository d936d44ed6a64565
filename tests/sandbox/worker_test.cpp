/*
 * Starts the tool as a child process, collects what it prints, and reads the state of processes
 * from /proc. RunningTool's constructor forks and keeps the read end of a pipe; waitForLine and
 * finish both drain it through readSome into one buffer, so output taken by one is still there for
 * the other. finish reaps the child, and the destructor kills and reaps it if finish did not.
 * childrenOf, running and cpuSeconds share one parser of the stat line.
 */
#include "tests/sandbox/worker_test.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace swathnote::testing {

// Overwrites the worker in the tool's directory, so call it before the tool is started.
void WorkerTest::useHookedWorker() const { copyFile(SWATHNOTE_HOOKED_WORKER, toolDir() + "swathnote-worker"); }

ToolOptions WorkerTest::hooked(const std::string& words,
                               std::vector<std::pair<std::string, std::string>> environment) const {
    ToolOptions how = options();
    how.environment = std::move(environment);
    // Added last: RunningTool sets variables in order and overwrites, so these words win over a
    // SWATHNOTE_TEST_HOOK in `environment`.
    how.environment.emplace_back("SWATHNOTE_TEST_HOOK", words);
    return how;
}

std::string WorkerTest::convertedFrom(const std::string& before) {
    // At the product's own path, which the library writes into the file;
    // then the product as it was, written anew.
    writeFile(product_, before);
    EXPECT_EQ(runTool(options(), {product_}).exit_code, 0);
    // Read before the unlink, since both versions use the one path.
    const std::string converted = readFile(product_);
    unlink(product_.c_str());
    writeFile(product_, before);
    return converted;
}

namespace {

constexpr char kHook[] = "hook: ";

}  // namespace

std::vector<std::string> hookLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(kHook, 0) == 0) lines.push_back(line.substr(std::strlen(kHook)));
    }
    return lines;
}

// Keeps each remaining line with its newline, and a last line without one as it is.
std::string withoutHookLines(const std::string& output) {
    std::string rest;
    size_t from = 0;
    while (from < output.size()) {
        size_t end = output.find('\n', from);
        end = end == std::string::npos ? output.size() : end + 1;
        if (output.compare(from, std::strlen(kHook), kHook) != 0) rest += output.substr(from, end - from);
        from = end;
    }
    return rest;
}

namespace {

// The fields of /proc/PID/stat after the command's closing parenthesis
// (the state is the first).
std::vector<std::string> statFields(pid_t pid) {
    // Read by the descriptor: a process that is gone fails the read (ESRCH).
    std::string text;
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char chunk[1024];
        ssize_t got = 0;
        while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
        ::close(fd);
    }
    // The last parenthesis, because a command may hold spaces and parentheses itself: "7 (a) b) S
    // 1" gives "S", "1". Index i here is field i + 3 of the whole line. A process that is gone
    // gives no fields.
    const size_t close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(text.substr(close + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

}  // namespace

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (const dirent* entry = readdir(proc)) {
        // Names that are not numbers, such as "self", give 0 and are skipped.
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const auto fields = statFields(pid);
        // The parent's id is field 4 of the line. A zombie still has one, so it is listed until it
        // is reaped.
        if (fields.size() > 1 && std::atoi(fields[1].c_str()) == parent) children.push_back(pid);
    }
    closedir(proc);
    return children;
}

bool running(pid_t pid) {
    const auto fields = statFields(pid);
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

double cpuSeconds(pid_t pid) {
    const auto fields = statFields(pid);
    // utime and stime, fields 14 and 15 of the whole line.
    if (fields.size() < 13) return 0;
    // Both are in clock ticks: 150 and 50 at 100 ticks a second make 2 seconds.
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / sysconf(_SC_CLK_TCK);
}


RunningTool::RunningTool(const ToolOptions& options, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {options.argv0.value_or(options.binary)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // Pointers are taken only once `argv` is complete, as its growth could move the strings.
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    int out[2];
    // Both ends close at the exec; the copy dup2 makes on standard output does not carry the flag
    // and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        execv(options.binary.c_str(), raw.data());
        _exit(127);
    }
    // Were this write end kept, the pipe would never report its end and finish would not return.
    close(out[1]);
    out_ = out[0];
}

RunningTool::~RunningTool() {
    // Once reaped, the id may belong to another process, so it must not be signalled.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

// False for a timeout as well as for the end of the output; only `closed_` tells them apart.
bool RunningTool::readSome(int timeout_ms) {
    pollfd ready{out_, POLLIN, 0};
    if (closed_ || poll(&ready, 1, timeout_ms) <= 0) return false;
    char chunk[4096];
    const ssize_t got = read(out_, chunk, sizeof chunk);
    if (got <= 0) {
        closed_ = true;
        return false;
    }
    output_.append(chunk, static_cast<size_t>(got));
    return true;
}

bool RunningTool::waitForLine(const std::string& line, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The buffer is searched before `closed_` is tested, so a line that came with the last output
    // is still found.
    while (output_.find(line + "\n") == std::string::npos) {
        if (closed_ || std::chrono::steady_clock::now() > end) return false;
        readSome(50);
    }
    return true;
}

std::optional<pid_t> RunningTool::worker() const {
    const auto children = childrenOf(pid_);
    // Empty until the tool has forked, so a caller may have to ask again.
    if (children.empty()) return std::nullopt;
    return children.front();
}

void RunningTool::kill(int signal) const { ::kill(pid_, signal); }

// Drains the pipe before waiting: a tool blocked on a full pipe would never exit. The end comes
// only when every process holding the write end has closed it, including a worker that shares it.
ToolRun RunningTool::finish() {
    while (!closed_) readSome(1000);
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    ToolRun run;
    run.output = output_;
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

}  // namespace swathnote::testing
