#include "platform/sandbox.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/call_filter.hpp"
#include "platform/sanitizers.hpp"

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

bool filterCalls() {
#ifdef SWATHNOTE_HAS_FILTER
    sock_fprog program{static_cast<unsigned short>(filter::kProgram.size()),
                       const_cast<sock_filter*>(filter::kProgram.data())};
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
