#include "tests/sweep/limited_run.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace swathnote::testing::sweep {

namespace {

using Clock = std::chrono::steady_clock;

// Appends what a non-blocking descriptor holds now; closes it at its end.
void readAvailable(int& fd, std::string& into) {
    char chunk[4096];
    while (fd >= 0) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            into.append(chunk, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && errno == EAGAIN) {
            return;
        } else {
            close(fd);
            fd = -1;
        }
    }
}

// The processes this one is the parent of now, from every thread's list.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return found;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        for (pid_t pid = 0; list >> pid;) found.push_back(pid);
    }
    closedir(tasks);
    return found;
}

// Reaps every child that has ended.
void reapEnded() {
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
}

// Kills and reaps what is left of a run once its tool has been reaped: every
// process of its group, and any child this process was handed, wherever it
// stands. How many were still running.
int endLeftovers(pid_t group, bool group_killed) {
    int status = 0;
    if (group_killed) {
        // Each member got SIGKILL: the tool's children were handed to this
        // process when it ended, and end now.
        while (waitpid(-group, &status, 0) > 0 || errno == EINTR) {
        }
    }
    int running = 0;
    for (int round = 0; round < 100; ++round) {
        reapEnded();
        const std::vector<pid_t> left = children();
        if (left.empty()) break;
        running += round == 0 ? static_cast<int>(left.size()) : 0;
        for (const pid_t pid : left) kill(pid, SIGKILL);
        for (const pid_t pid : left) {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    if (kill(-group, 0) == 0) {
        // A member no longer a child of this process: kill it all the same.
        ++running;
        kill(-group, SIGKILL);
    }
    return running;
}

}  // namespace

void adoptOrphans() {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("PR_SET_CHILD_SUBREAPER");
}

LimitedRun runWithin(const ToolOptions& options, const std::vector<std::string>& args, int seconds) {
    std::vector<std::string> argv = {options.argv0.value_or(options.binary)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        setpgid(0, 0);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        execv(options.binary.c_str(), raw.data());
        _exit(127);
    }
    // Either this call or the child's puts it in its group first.
    setpgid(pid, pid);
    close(out_pipe[1]);
    close(err_pipe[1]);
    int out = out_pipe[0];
    int err = err_pipe[0];
    fcntl(out, F_SETFL, O_NONBLOCK);
    fcntl(err, F_SETFL, O_NONBLOCK);
    // (Debian 12's C library declares pidfd_open without C linkage.)
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (ended < 0) throw std::runtime_error("pidfd_open");

    LimitedRun result;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        pollfd watched[] = {{ended, POLLIN, 0}, {out, POLLIN, 0}, {err, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        if (poll(watched, 3, static_cast<int>(left)) < 0 && errno != EINTR) throw std::runtime_error("poll");
        readAvailable(out, result.run.output);
        readAvailable(err, result.run.errors);
        if (watched[0].revents != 0) break;
    }
    close(ended);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.run.signal = WTERMSIG(status);
    result.outlived = endLeftovers(pid, result.timed_out);

    // Every writer has ended now; what is left in the pipes is read to its
    // end, for at most a second more.
    const auto drained = Clock::now() + std::chrono::seconds(1);
    while ((out >= 0 || err >= 0) && Clock::now() < drained) {
        pollfd watched[] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        poll(watched, 2, 100);
        readAvailable(out, result.run.output);
        readAvailable(err, result.run.errors);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    return result;
}

}  // namespace swathnote::testing::sweep
