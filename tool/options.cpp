/*
 * Answers --help and --version, and gives the command name that matches the template set. For the
 * version, the worker program is run with a build query, its standard output is read through a
 * pipe, and the answer is compared with this program's own build id. A worker that cannot be
 * started is kept apart from one that starts but gives no usable answer.
 */
#include "tool/options.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "worker/protocol.hpp"
#include "messages/messages.hpp"
#include "store/io.hpp"

extern char** environ;

namespace swathnote::tool {

using messages::say;

namespace {

// What the worker at `program` says its build is, asked with protocol::kBuildQuery:
// nullopt, with `error` set, when it cannot be started; an empty word from a
// worker that does not answer (one of an earlier build).
std::optional<std::string> buildOf(const std::string& program, int& error) {
    int pipe_fds[2];
    // Close-on-exec keeps the pipe's original ends out of the worker; the copy dup2 puts on
    // standard output does not carry the flag and stays open.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = errno;
        return std::nullopt;
    }
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string argv0 = program;
    std::string query = protocol::kBuildQuery;
    char* const argv[] = {argv0.data(), query.data(), nullptr};
    // The vfork child runs in this process's memory, so its assignment is seen here. volatile
    // makes the parent read it again instead of assuming 0.
    volatile int failed = 0;
    const pid_t child = vfork();
    if (child == 0) {
        if (dup2(pipe_fds[1], STDOUT_FILENO) >= 0 && dup2(null_fd, STDERR_FILENO) >= 0) {
            execve(program.c_str(), argv, environ);
        }
        // By the time the parent resumes, the child has either replaced itself or stored its error
        // here. _exit is used so that the parent's stdio buffers are not flushed by the child.
        failed = errno;
        _exit(protocol::kProgramNotLoaded);
    }
    // Has to come before the read: while this process held a write end, the pipe would never
    // report its end.
    close(pipe_fds[1]);
    if (null_fd >= 0) close(null_fd);
    std::string said;
    if (child > 0 && failed == 0) store::readAll(pipe_fds[0], said);
    close(pipe_fds[0]);
    error = child < 0 ? errno : failed;
    int status = 0;
    if (child > 0) {
        // Waits again after an interrupting signal, and also when the exec failed, so that no
        // zombie is left.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (error != 0) return std::nullopt;
    // A signal or a nonzero exit code gives an empty word, not nullopt: the program did start.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string();
    if (!said.empty() && said.back() == '\n') said.pop_back();
    return said;
}

}  // namespace

std::string commandName(const product::TemplateDirectory& templates) {
    return templates.satellite() == product::Satellite::Aqua ? "swathnote-aqua" : "swathnote";
}

int help(const std::string& name, std::FILE* out) {
    const char* command = name.c_str();
    say(out, messages::kMsgUsageOf, command);
    say(out, messages::kMsgOptions, command, command, command, command);
    return 0;
}

int version(const std::string& name, const std::string& worker, std::FILE* out) {
    say(out, messages::kMsgBuild, name.c_str(), protocol::kBuildId);
    int error = 0;
    const auto build = buildOf(worker, error);
    if (!build) {
        if (error == ENOENT) {
            say(out, messages::kMsgWorkerMissing, worker.c_str());
        } else {
            say(out, messages::kMsgWorkerCannotStart, worker.c_str(), std::strerror(error));
        }
        return 1;
    }
    if (*build != protocol::kBuildId) {
        say(out, messages::kMsgWorkerOfOtherBuild, worker.c_str());
        return 1;
    }
    say(out, messages::kMsgWorkerSameBuild, worker.c_str());
    return 0;
}

}  // namespace swathnote::tool
