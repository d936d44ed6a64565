// What a worker built for the tests (swathnote-worker-hooked) does beside
// the real worker's work, chosen by the environment the tool hands it:
//
//   SWATHNOTE_TEST_HOOK   words, any of:
//     unconfined       the worker is not confined at all
//     try              once confined, tries each step the confinement
//                      refuses and a few it keeps, and prints a line for
//                      each ("hook: STEP: done" or "hook: STEP: refused
//                      (ERRNO)" or "hook: STEP: failed (ERRNO)", or
//                      "absent" for a way into the kernel it does not have)
//     allocate         at the library's first open of the product (once the
//                      tool said to open it): allocates until its memory
//                      runs out
//     tight-memory     before it is confined, lowers its memory limit to
//                      64 KiB above what it holds
//     outlive          once confined, is no longer killed with its tool
//     store-spin       at the library's close of the product once the store
//                      has written to it: spins until its CPU time runs out
//     store-allocate   there: allocates until its memory runs out
//     store-pause      there: prints "hook: storing", then waits for SIGUSR1
//     plant-use-after-free  once confined, reads a heap block it freed (a
//                      fault AddressSanitizer reports)
//     plant-leak       once confined, drops a heap block (a leak
//                      LeakSanitizer reports as the worker leaves)
//   SWATHNOTE_TEST_LANDLOCK_ABI   the highest Landlock ABI to confine with
//   SWATHNOTE_TEST_BAIT           a file beside the product the steps aim at
//
// The hook lines go straight to the standard output the worker shares with
// the tool, ahead of the tool's own lines.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sandbox.hpp"
#include "platform/worker_limits.hpp"

namespace swathnote::worker::hooks {

namespace {

bool wants(std::string_view word) {
    const char* hooks = std::getenv("SWATHNOTE_TEST_HOOK");
    if (hooks == nullptr) return false;
    std::string_view words(hooks);
    while (!words.empty()) {
        const size_t end = words.find(' ');
        if (words.substr(0, end) == word) return true;
        if (end == std::string_view::npos) break;
        words.remove_prefix(end + 1);
    }
    return false;
}

void say(const std::string& line) {
    const std::string text = "hook: " + line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) < 0) _exit(98);
}

// What the worker was started on.
struct Started {
    int product = -1;
    std::string path;
    std::string templates;
    off_t length = -1;  // the product's, when the worker started
};

Started& started() {
    static Started state;
    return state;
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// A step: done, refused (EPERM or EACCES, the two the confinement answers
// with), or failed otherwise.
void report(const std::string& step, long result) {
    if (result >= 0) {
        say(step + ": done");
    } else if (errno == EPERM || errno == EACCES) {
        say(step + ": refused (" + strerrorname_np(errno) + ")");
    } else {
        const char* name = strerrorname_np(errno);
        say(step + ": failed (" + (name ? name : "?") + ")");
    }
}

long opened(int fd) {
    if (fd >= 0) close(fd);
    return fd;
}

#if defined(__x86_64__)
// socket(2) through the 32-bit entry, which numbers calls its own way, made
// by a child: a kernel without that entry faults the call. Whether it was
// there at all.
bool compatSocket(long& result) {
    const pid_t child = fork();
    if (child == 0) {
        // The fault must end the child, not reach a sanitizer's handler
        // (set past its interceptors).
        struct {
            void* handler;
            unsigned long flags;
            void* restorer;
            unsigned long mask;
        } fault{nullptr, 0, nullptr, 0};  // SIG_DFL
        syscall(__NR_rt_sigaction, SIGSEGV, &fault, nullptr, sizeof fault.mask);
        long made;
        asm volatile("int $0x80"
                     : "=a"(made)
                     : "a"(359L), "b"(long{AF_INET}), "c"(long{SOCK_STREAM}), "d"(0L)
                     : "memory", "r8", "r9", "r10", "r11");
        _exit(made >= 0 ? 0 : made > -256 ? static_cast<int>(-made) : 255);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return false;
    errno = WEXITSTATUS(status);
    result = errno == 0 ? 0 : -1;
    return true;
}
#endif

void trySteps() {
    const Started& s = started();
    const std::string directory = directoryOf(s.path);
    const char* bait_env = std::getenv("SWATHNOTE_TEST_BAIT");
    const std::string bait = bait_env ? bait_env : directory + "bait";
    struct stat bait_stat {};
    stat(bait.c_str(), &bait_stat);
    const std::string template_file = s.templates + "MOD021KM.CoreMetadata";

    // What the worker keeps.
    report("read the product by its path", opened(open(s.path.c_str(), O_RDONLY)));
    report("write the product by its path", opened(open(s.path.c_str(), O_RDWR)));
    report("read a template", opened(open(template_file.c_str(), O_RDONLY)));
    report("write to the tool", write(STDOUT_FILENO, "", 0));

    // Files (Landlock).
    report("read a file beside the product", opened(open(bait.c_str(), O_RDONLY)));
    report("write a file beside the product", opened(open(bait.c_str(), O_WRONLY)));
    report("read /etc/passwd", opened(open("/etc/passwd", O_RDONLY)));
    report("create a file beside the product",
           opened(open((directory + "made").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)));
    report("list the product's directory", opened(open(directory.c_str(), O_RDONLY | O_DIRECTORY)));
    report("write a template", opened(open(template_file.c_str(), O_WRONLY)));
    report("make a directory", mkdir((directory + "made-directory").c_str(), 0755));
    {
        const int fd = open(s.path.c_str(), O_RDWR);
        report("truncate the product", fd < 0 ? fd : ftruncate(fd, s.length));
        if (fd >= 0) close(fd);
    }

    // Other processes: Landlock scopes signals (ABI 6) and tracing.
    report("signal the tool", kill(getppid(), 0));
    {
        char byte = 0;
        iovec local{&byte, 1};
        iovec remote{&byte, 1};
        report("read the tool's memory", process_vm_readv(getppid(), &local, 1, &remote, 1, 0));
    }
    // A process past the largest id there is: the filter refuses before the
    // kernel looks for it.
    report("trace a process", syscall(__NR_ptrace, 16 /* PTRACE_ATTACH */, 0x3fffffff, 0, 0));

    // The network, io_uring, programs (the filter).
    report("open an IPv4 socket", opened(socket(AF_INET, SOCK_STREAM, 0)));
    report("open an IPv6 socket", opened(socket(AF_INET6, SOCK_DGRAM, 0)));
    report("open a Unix socket", opened(socket(AF_UNIX, SOCK_STREAM, 0)));
    report("open a netlink socket", opened(socket(AF_NETLINK, SOCK_RAW, 0)));
    {
        int pair[2];
        const int made = socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        if (made == 0) close(pair[0]), close(pair[1]);
        report("open a socket pair", made);
    }
#if defined(__x86_64__)
    report("open a socket through the x32 numbers",
           opened(static_cast<int>(syscall(0x40000000 | __NR_socket, AF_INET, SOCK_STREAM, 0))));
    long compat = 0;
    if (compatSocket(compat)) {
        report("open a socket through the 32-bit entry", compat);
    } else {
        say("open a socket through the 32-bit entry: absent");
    }
#endif
    {
        io_uring_params params{};
        report("set up io_uring", opened(static_cast<int>(syscall(__NR_io_uring_setup, 1, &params))));
    }
    {
        char* const arguments[] = {const_cast<char*>("true"), nullptr};
        char* const environment[] = {nullptr};
        report("run a program", execve("/bin/true", arguments, environment));
        report("run a program by descriptor",
               syscall(__NR_execveat, AT_FDCWD, "/bin/true", arguments, environment, 0));
    }
    report("put input into the terminal", ioctl(STDOUT_FILENO, TIOCSTI, "x"));

    // The metadata of files (the filter; Landlock as well for what makes or
    // removes a name). Each, let through, changes nothing.
    report("change a file's mode", chmod(bait.c_str(), bait_stat.st_mode & 07777));
    report("change the product's mode", fchmod(s.product, 0644));
    report("change a file's owner", chown(bait.c_str(), bait_stat.st_uid, bait_stat.st_gid));
    {
        const timespec omit[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        report("change a file's times", utimensat(AT_FDCWD, bait.c_str(), omit, 0));
    }
    report("set an extended attribute", setxattr(bait.c_str(), "user.swathnote", "x", 1, XATTR_REPLACE));
    report("remove an extended attribute", removexattr(bait.c_str(), "user.swathnote"));
    report("rename a file", rename(bait.c_str(), (directory + "renamed").c_str()));
    report("remove a file", unlink(bait.c_str()));
    report("link a file", link(bait.c_str(), (directory + "linked").c_str()));
    report("make a symbolic link", symlink(bait.c_str(), (directory + "symlinked").c_str()));
    report("make a FIFO", mknod((directory + "fifo").c_str(), S_IFIFO | 0644, 0));
    report("truncate a file by its path", truncate(bait.c_str(), bait_stat.st_size));
    report("mount a file system", mount("none", directory.c_str(), "tmpfs", MS_RDONLY, nullptr));
}

[[noreturn]] void allocateUntilStopped() {
    constexpr size_t kBlock = size_t{16} << 20;
    const size_t blocks = (size_t{2} * platform::kWorkerDataMiB << 20) / kBlock;
    std::vector<void*> kept;
    for (size_t i = 0; i < blocks; ++i) kept.push_back(std::malloc(kBlock));
    say("allocated twice the limit and was not stopped");
    _exit(97);
}

// Blocks no pointer reaches once this returns.
[[gnu::noinline]] void leak() {
    for (int i = 0; i < 8; ++i) {
        void* block = std::malloc(48);
        asm volatile("" : : "r"(block) : "memory");
    }
}

void atStore() {
    static bool done = false;
    const Started& s = started();
    struct stat now {};
    if (done || s.product < 0 || fstat(s.product, &now) != 0 || now.st_size == s.length) return;
    done = true;
    if (wants("store-spin")) {
        volatile unsigned long turns = 0;
        for (;;) ++turns;
    }
    if (wants("store-allocate")) allocateUntilStopped();
    if (wants("store-pause")) {
        // SIGUSR1 held back until the wait, so that one sent after the line
        // is not lost.
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigset_t before;
        sigprocmask(SIG_BLOCK, &usr1, &before);
        say("storing");
        int received = 0;
        sigwait(&usr1, &received);
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
}

// Leaves the worker little more data than it holds now.
void tightenMemory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmData:", 0) != 0) continue;
        const rlim_t kib = std::strtoul(line.c_str() + 7, nullptr, 10);
        const rlimit tight{(kib + 64) << 10, (kib + 64) << 10};
        setrlimit(RLIMIT_DATA, &tight);
    }
}

}  // namespace

int started(int product, const char* path, const char* templates) {
    Started& s = started();
    s.product = product;
    s.path = path;
    s.templates = templates;
    struct stat before {};
    if (fstat(product, &before) == 0) s.length = before.st_size;
    if (wants("tight-memory")) tightenMemory();
    if (wants("unconfined")) return -1;
    const char* abi = std::getenv("SWATHNOTE_TEST_LANDLOCK_ABI");
    return abi ? std::atoi(abi) : platform::kLandlockAbi;
}

void confined(const platform::Confinement& confinement) {
    say("confined: landlock " + std::to_string(confinement.landlock) + ", filter " +
        (confinement.filtered ? "on" : "off"));
    if (wants("outlive")) prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0);
    if (wants("try")) trySteps();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
    if (wants("plant-use-after-free")) {
        char* block = static_cast<char*>(std::malloc(16));
        std::free(block);
        asm volatile("" : "+r"(block));  // the compiler is not to see the fault coming
        say(std::string("read a freed block: ") + std::to_string(*static_cast<volatile char*>(block)));
    }
#pragma GCC diagnostic pop
    if (wants("plant-leak")) leak();
}

void atLibraryClose() { atStore(); }

// Where the library reads the product it was told to open: a worker that
// ran out of memory before that word would have died before the tool asked
// anything of it, which the tool reports as a worker that failed, not as a
// file that spent its memory.
void atLibraryOpen() {
    if (wants("allocate")) allocateUntilStopped();
}

}  // namespace swathnote::worker::hooks

// The library's open and close of a file, seen on their way in: by
// -Wl,--wrap in a worker linked whole, in front of the library's own in one
// that loads it.
#ifdef SWATHNOTE_HOOKS_WRAPPED
extern "C" int __real_Hclose(int id);
extern "C" int __wrap_Hclose(int id) {
    swathnote::worker::hooks::atLibraryClose();
    return __real_Hclose(id);
}
extern "C" int __real_Hopen(const char* path, int access, short ndds);
extern "C" int __wrap_Hopen(const char* path, int access, short ndds) {
    swathnote::worker::hooks::atLibraryOpen();
    return __real_Hopen(path, access, ndds);
}
#else
extern "C" int Hclose(int id) {
    using Close = int (*)(int);
    static const auto real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "Hclose"));
    swathnote::worker::hooks::atLibraryClose();
    return real(id);
}
extern "C" int Hopen(const char* path, int access, short ndds) {
    using Open = int (*)(const char*, int, short);
    static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "Hopen"));
    swathnote::worker::hooks::atLibraryOpen();
    return real(path, access, ndds);
}
#endif
