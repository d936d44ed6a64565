/*
 * Measures a child process from fork to exit, and this machine's speed by a fixed loop. shell() is
 * the untimed way to run a command.
 */
#include "bench/timing.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace swathnote::bench {

Sample timed(const std::vector<std::string>& command, int* status_out) {
    std::vector<char*> argv;
    // execv wants writable strings, so argv points into this copy, which must stay unchanged until
    // the exec.
    std::vector<std::string> copy = command;
    for (std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit keeps the child from flushing output buffers
        // inherited from the parent.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (status_out) *status_out = status;
    Sample sample;
    sample.wall_ms = std::chrono::duration<double, std::milli>(end - start).count();
    // Seconds and microseconds both become ms: 1 s and 250000 us give 1250.
    sample.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    sample.rss_kb = usage.ru_maxrss;
    return sample;
}

int shell(const std::string& command) { return std::system(command.c_str()); }

double calibration() {
    const auto start = std::chrono::steady_clock::now();
    // volatile makes the loop really do each addition, where it could otherwise be folded away.
    volatile uint64_t sum = 0;
    for (uint64_t i = 0; i < 20'000'000; ++i) sum = sum + i;
    return millisecondsSince(start);
}

}  // namespace swathnote::bench
