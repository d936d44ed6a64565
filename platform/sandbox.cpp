#include "platform/sandbox.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/sanitizers.hpp"

// System calls newer than the kernel headers this may be built with (the
// same numbers on every architecture).
#ifndef __NR_fchmodat2
#define __NR_fchmodat2 452
#endif
#ifndef __NR_setxattrat
#define __NR_setxattrat 463
#endif
#ifndef __NR_removexattrat
#define __NR_removexattrat 466
#endif

namespace swathnote::platform {

namespace {

// ---- Landlock ----

// Rights to files, by the ABI that brought them.
constexpr uint64_t kFsAbi1 = (uint64_t{1} << 13) - 1;  // execute ... make a symbolic link
constexpr uint64_t kFsRefer = uint64_t{1} << 13;        // ABI 2: link or rename across directories
constexpr uint64_t kFsTruncate = uint64_t{1} << 14;     // ABI 3
constexpr uint64_t kFsIoctlDev = uint64_t{1} << 15;     // ABI 5: ioctl on a device opened after
constexpr uint64_t kNetTcp = 3;                         // ABI 4: bind and connect TCP
constexpr uint64_t kScopes = 3;                         // ABI 6: abstract sockets and signals outside

constexpr uint64_t kReadFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr uint64_t kWriteFile = LANDLOCK_ACCESS_FS_WRITE_FILE;
constexpr uint64_t kReadDir = LANDLOCK_ACCESS_FS_READ_DIR;
[[maybe_unused]] constexpr uint64_t kMakeFile = LANDLOCK_ACCESS_FS_MAKE_REG;  // the sanitizers' reports

// The ruleset's attributes as ABI 6 lays them out; an older kernel takes the
// longer struct as long as what it does not know is zero.
struct RulesetAttributes {
    uint64_t handled_access_fs = 0;
    uint64_t handled_access_net = 0;
    uint64_t scoped = 0;
};

int landlockAbi() {
    const long abi = syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

uint64_t fileRights(int abi) {
    uint64_t rights = kFsAbi1;
    if (abi >= 2) rights |= kFsRefer;
    if (abi >= 3) rights |= kFsTruncate;
    if (abi >= 5) rights |= kFsIoctlDev;
    return rights;
}

// A ruleset while it is being made; closed when done.
class Ruleset {
  public:
    explicit Ruleset(int abi) : handled_(fileRights(abi)) {
        RulesetAttributes attributes;
        attributes.handled_access_fs = handled_;
        if (abi >= 4) attributes.handled_access_net = kNetTcp;
        if (abi >= 6) attributes.scoped = kScopes;
        fd_ = static_cast<int>(syscall(__NR_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    }
    ~Ruleset() {
        if (fd_ >= 0) close(fd_);
    }
    Ruleset(const Ruleset&) = delete;
    Ruleset& operator=(const Ruleset&) = delete;

    bool valid() const { return fd_ >= 0; }
    // Allows `rights` (those this ABI handles) on the file or below the
    // directory open as `fd`.
    bool allow(int fd, uint64_t rights) {
        landlock_path_beneath_attr rule{};
        rule.allowed_access = rights & handled_;
        rule.parent_fd = fd;
        return syscall(__NR_landlock_add_rule, fd_, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    }
    // The same for a path, which must exist.
    bool allow(const char* path, uint64_t rights) {
        const int fd = open(path, O_PATH | O_CLOEXEC);
        if (fd < 0) return false;
        const bool added = allow(fd, rights);
        close(fd);
        return added;
    }
    bool restrictSelf() { return syscall(__NR_landlock_restrict_self, fd_, 0) == 0; }

  private:
    uint64_t handled_;
    int fd_ = -1;
};

#ifdef SWATHNOTE_SANITIZED
// What the sanitizers' runtime opens after the process is confined: its
// reports (a file a process, made when it has something to say), its
// process's /proc entries (the leak check reads the memory map and the
// threads), the suppressions it reads at the first leak check, and the
// program files it reads symbols from for a report.
bool allowSanitizerRuntime(Ruleset& rules) {
    bool allowed = rules.allow("/proc/self", kReadFile | kReadDir);
#ifdef SWATHNOTE_SANITIZER_REPORTS
    allowed = allowed && rules.allow(SWATHNOTE_SANITIZER_REPORTS, kReadFile | kWriteFile | kReadDir | kMakeFile |
                                                                      kFsTruncate);
#endif
#ifdef SWATHNOTE_SANITIZER_SUPPRESSIONS
    allowed = allowed && rules.allow(SWATHNOTE_SANITIZER_SUPPRESSIONS, kReadFile);
#endif
    std::set<std::string> modules;
    if (std::FILE* maps = std::fopen("/proc/self/maps", "r")) {
        char line[4096 + 128];
        while (std::fgets(line, sizeof line, maps)) {
            const char* path = std::strchr(line, '/');
            if (path == nullptr) continue;
            std::string module(path);
            if (!module.empty() && module.back() == '\n') module.pop_back();
            modules.insert(module);
        }
        std::fclose(maps);
    }
    for (const std::string& module : modules) rules.allow(module.c_str(), kReadFile);
    return allowed;
}
#endif

// The process keeps `product` and `templates`; false when the rules could
// not be put in place (the process is then as it was).
bool restrictFiles(int abi, int product, const std::string& templates) {
    // Rights on a directory would reach every file below it: the product is
    // kept only as a regular file.
    struct stat info {};
    const bool regular = fstat(product, &info) == 0 && S_ISREG(info.st_mode);
    Ruleset rules(abi);
    if (!rules.valid() || (regular && !rules.allow(product, kReadFile | kWriteFile))) return false;
    // The templates of a tool started by a bare name are the current
    // directory's; a directory that does not exist has nothing to read.
    rules.allow(templates.empty() ? "." : templates.c_str(), kReadFile | kReadDir);
#ifdef SWATHNOTE_SANITIZED
    if (!allowSanitizerRuntime(rules)) return false;
#endif
    return rules.restrictSelf();
}

// ---- the system-call filter ----

#if defined(__x86_64__) || defined(__aarch64__)
#define SWATHNOTE_HAS_FILTER 1
#endif

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
// The x32 ABI reaches the same calls by other numbers: all refused.
constexpr uint32_t kForeignNumbers = 0x40000000;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
constexpr uint32_t kForeignNumbers = 0;
#endif

#ifdef SWATHNOTE_HAS_FILTER
// Refused with EPERM, whatever their arguments. Those an architecture lacks
// (arm64 has only the *at forms) are left out there.
constexpr uint32_t kDenied[] = {
    // The network: a socket of any family.
    __NR_socket, __NR_socketpair,
    // io_uring, whose operations no filter sees.
    __NR_io_uring_setup, __NR_io_uring_enter, __NR_io_uring_register,
    // Other programs.
    __NR_execve, __NR_execveat,
    // Other processes and their files.
#ifndef SWATHNOTE_SANITIZED
    __NR_ptrace,
#endif
    __NR_process_vm_readv, __NR_process_vm_writev, __NR_pidfd_getfd,
    // The metadata of files: modes, owners, times, attributes, names.
#ifdef __NR_chmod
    __NR_chmod, __NR_chown, __NR_lchown, __NR_utime, __NR_utimes, __NR_futimesat, __NR_rename, __NR_unlink,
    __NR_link, __NR_symlink, __NR_mknod,
#endif
    __NR_fchmod, __NR_fchmodat, __NR_fchmodat2, __NR_fchown, __NR_fchownat, __NR_utimensat,
    __NR_setxattr, __NR_lsetxattr, __NR_fsetxattr, __NR_setxattrat,
    __NR_removexattr, __NR_lremovexattr, __NR_fremovexattr, __NR_removexattrat,
    __NR_renameat, __NR_renameat2, __NR_unlinkat, __NR_linkat, __NR_symlinkat, __NR_mknodat,
    // Truncating a file by its path, which Landlock checks only from ABI 3.
    __NR_truncate,
    // Files reached past their paths: by handle, or by changing the mounts.
    __NR_open_by_handle_at, __NR_mount, __NR_umount2, __NR_pivot_root, __NR_move_mount, __NR_open_tree,
    __NR_fsopen, __NR_fsconfig, __NR_fsmount, __NR_fspick, __NR_mount_setattr,
};

// ioctl requests refused on any descriptor: the standard output the worker
// shares with the tool may be a terminal, opened before the rules, and
// these put input into it or drive its console.
constexpr uint32_t kDeniedIoctls[] = {TIOCSTI, TIOCLINUX};

constexpr size_t kFilterLength = 4 + std::size(kDenied) + 2 + std::size(kDeniedIoctls) + 2;

constexpr sock_filter statement(uint16_t code, uint32_t k) { return sock_filter{code, 0, 0, k}; }
constexpr sock_filter jump(uint16_t code, uint32_t k, size_t to_true, size_t to_false) {
    return sock_filter{code, static_cast<uint8_t>(to_true), static_cast<uint8_t>(to_false), k};
}

// The filter, made at compile time: the architecture checked, then a call's
// number against each refused one, then ioctl's request.
constexpr std::array<sock_filter, kFilterLength> makeFilter() {
    std::array<sock_filter, kFilterLength> filter{};
    constexpr size_t allow = kFilterLength - 2;
    constexpr size_t deny = kFilterLength - 1;
    constexpr uint32_t kArgumentLow = offsetof(seccomp_data, args) + sizeof(uint64_t);  // little-endian
    size_t at = 0;
    const auto to = [&at](size_t target) { return target - at - 1; };
    filter[at] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    ++at;
    filter[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, to(deny));
    ++at;
    filter[at] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    ++at;
    if (kForeignNumbers != 0) {
        filter[at] = jump(BPF_JMP | BPF_JGE | BPF_K, kForeignNumbers, to(deny), 0);
    } else {
        filter[at] = jump(BPF_JMP | BPF_JA, 0, 0, 0);
    }
    ++at;
    for (const uint32_t number : kDenied) {
        filter[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, number, to(deny), 0);
        ++at;
    }
    filter[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, to(allow));
    ++at;
    filter[at] = statement(BPF_LD | BPF_W | BPF_ABS, kArgumentLow);
    ++at;
    for (const uint32_t request : kDeniedIoctls) {
        filter[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, request, to(deny), 0);
        ++at;
    }
    filter[allow] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    filter[deny] = statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
    return filter;
}

constexpr std::array<sock_filter, kFilterLength> kFilter = makeFilter();
static_assert(kFilterLength < 256, "every jump of the filter is within 255 instructions");
#endif

bool filterCalls() {
#ifdef SWATHNOTE_HAS_FILTER
    sock_fprog program{static_cast<unsigned short>(kFilter.size()), const_cast<sock_filter*>(kFilter.data())};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
#else
    return false;
#endif
}

}  // namespace

Confinement confine(int product, const std::string& templates, int landlock_abi) {
    Confinement confinement;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return confinement;
    const int abi = std::min(landlockAbi(), std::min(landlock_abi, kLandlockAbi));
    if (abi > 0 && restrictFiles(abi, product, templates)) confinement.landlock = abi;
    confinement.filtered = filterCalls();
    return confinement;
}

}  // namespace swathnote::platform
