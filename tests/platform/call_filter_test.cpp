// The worker's system-call filter, read as the kernel reads it: an
// interpreter of the few classic BPF instructions the program uses decides
// every call number, and the kernel itself takes the program and refuses
// each denied call in a child process.

#include "platform/call_filter.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace swathnote::platform {
namespace {

#ifdef SWATHNOTE_HAS_FILTER

// What the program returns for one call, and how many instructions it ran.
struct Decision {
    uint32_t action = 0;
    int steps = 0;
    std::string fault;  // an instruction the interpreter does not know, or a jump out of the program
};

Decision run(const filter::Program& program, const seccomp_data& call) {
    Decision decision;
    uint32_t accumulator = 0;
    for (size_t at = 0; at < program.size();) {
        const sock_filter& op = program[at];
        ++decision.steps;
        if (op.code == (BPF_LD | BPF_W | BPF_ABS)) {
            if (op.k + sizeof accumulator > sizeof call) {
                decision.fault = "load past the call's data at " + std::to_string(at);
                return decision;
            }
            std::memcpy(&accumulator, reinterpret_cast<const char*>(&call) + op.k, sizeof accumulator);
            ++at;
        } else if (op.code == (BPF_JMP | BPF_JEQ | BPF_K)) {
            at += 1 + (accumulator == op.k ? op.jt : op.jf);
        } else if (op.code == (BPF_JMP | BPF_JGE | BPF_K)) {
            at += 1 + (accumulator >= op.k ? op.jt : op.jf);
        } else if (op.code == (BPF_JMP | BPF_JA)) {
            at += 1 + op.k;
        } else if (op.code == (BPF_RET | BPF_K)) {
            decision.action = op.k;
            return decision;
        } else {
            decision.fault = "instruction " + std::to_string(op.code) + " at " + std::to_string(at);
            return decision;
        }
    }
    decision.fault = "ran past the end";
    return decision;
}

constexpr uint32_t kRefused = SECCOMP_RET_ERRNO | EPERM;

seccomp_data callOf(uint32_t number, uint32_t arch = filter::kArch) {
    seccomp_data call{};
    call.nr = static_cast<int>(number);
    call.arch = arch;
    return call;
}

bool denied(uint32_t number) {
    return std::find(std::begin(filter::kDenied), std::end(filter::kDenied), number) != std::end(filter::kDenied);
}

TEST(call_filter_test, refuses_exactly_the_denied_calls_and_ioctl_requests) {
    int longest = 0;
    for (uint32_t number = 0; number < 1024; ++number) {
        const Decision decision = run(filter::kProgram, callOf(number));
        ASSERT_EQ(decision.fault, "") << "call " << number;
        EXPECT_EQ(decision.action, denied(number) ? kRefused : SECCOMP_RET_ALLOW) << "call " << number;
        longest = std::max(longest, decision.steps);
    }
    // The numbers are found by a search tree: any call is decided within a
    // few instructions (a list would take one a refused number, some 60).
    EXPECT_LE(longest, 16);

    struct Ioctl {
        unsigned long request;
        uint32_t action;
    };
    for (const Ioctl& c : {Ioctl{TIOCSTI, kRefused}, Ioctl{TIOCLINUX, kRefused}, Ioctl{TCGETS, SECCOMP_RET_ALLOW},
                           Ioctl{FIONREAD, SECCOMP_RET_ALLOW}}) {
        seccomp_data call = callOf(__NR_ioctl);
        call.args[1] = c.request;
        const Decision decision = run(filter::kProgram, call);
        ASSERT_EQ(decision.fault, "");
        EXPECT_EQ(decision.action, c.action) << "request " << c.request;
    }

    // Another architecture's entry, and on x86-64 the x32 numbers, are
    // refused whatever the call.
    EXPECT_EQ(run(filter::kProgram, callOf(__NR_read, AUDIT_ARCH_I386)).action, kRefused);
    if (filter::kForeignNumbers != 0) {
        EXPECT_EQ(run(filter::kProgram, callOf(__NR_read | filter::kForeignNumbers)).action, kRefused);
    }
}

TEST(call_filter_test, the_kernel_takes_the_program_and_refuses_each_denied_call) {
    // Each denied call is made with every argument all ones: a bad
    // descriptor, an address that faults, a size too large. Let through, it
    // fails with another error and changes nothing.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        std::string failures;
        sock_fprog program{static_cast<unsigned short>(filter::kProgram.size()),
                           const_cast<sock_filter*>(filter::kProgram.data())};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
            failures = std::string("the kernel refused the program: ") + std::strerror(errno) + "\n";
        } else {
            const long all = -1;
            for (const uint32_t number : filter::kDenied) {
                const long result = syscall(number, all, all, all, all, all, all);
                if (result != -1 || errno != EPERM) {
                    failures += "call " + std::to_string(number) + ": " + std::to_string(result) + " " +
                                std::strerror(errno) + "\n";
                }
            }
            if (syscall(__NR_getpid) != getpid()) failures += "getpid was refused\n";
        }
        const ssize_t written = write(report[1], failures.data(), failures.size());
        _exit(written == static_cast<ssize_t>(failures.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string failures;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) failures.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures, "");
}

#else

TEST(call_filter_test, refuses_exactly_the_denied_calls_and_ioctl_requests) {
    GTEST_SKIP() << "this architecture has no system-call filter";
}

#endif

}  // namespace
}  // namespace swathnote::platform
