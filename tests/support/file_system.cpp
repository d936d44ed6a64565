#include "tests/support/file_system.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace swathnote::testing {

namespace {

constexpr unsigned long kXfsMagic = 0x58465342;  // "XFSB"

std::string errorName(int error) {
    switch (error) {
        case ENOTTY:
            return "ENOTTY";
        case EOPNOTSUPP:
            return "EOPNOTSUPP";
        case EINVAL:
            return "EINVAL";
        case EXDEV:
            return "EXDEV";
        default:
            return std::strerror(error);
    }
}

int create(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0 && write(fd, "facts\n", 6) != 6) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string fileSystemOf(const std::string& path) {
    struct statfs info {};
    if (statfs(path.c_str(), &info) != 0) return "unknown";
    switch (static_cast<unsigned long>(info.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 share it
            return "ext4";
        case kXfsMagic:
            return "xfs";
        case BTRFS_SUPER_MAGIC:
            return "btrfs";
        case TMPFS_MAGIC:
            return "tmpfs";
        case OVERLAYFS_SUPER_MAGIC:
            return "overlayfs";
        case NFS_SUPER_MAGIC:
            return "nfs";
        default: {
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(info.f_type));
            return hex;
        }
    }
}

namespace {

// SWATHNOTE_TEST_SAMPLE as {stride, start}.
std::pair<int, int> sample() {
    const char* text = std::getenv("SWATHNOTE_TEST_SAMPLE");
    if (!text) return {1, 1};
    char* end = nullptr;
    const long every = std::strtol(text, &end, 10);
    const long start = *end == '+' ? std::strtol(end + 1, nullptr, 10) : 1;
    return {every > 1 ? static_cast<int>(every) : 1, start > 1 ? static_cast<int>(start) : 1};
}

std::string ordinal(int n) {
    const int tens = n % 100;
    const char* suffix = tens >= 11 && tens <= 13 ? "th"
                         : n % 10 == 1            ? "st"
                         : n % 10 == 2            ? "nd"
                         : n % 10 == 3            ? "rd"
                                                  : "th";
    return std::to_string(n) + suffix;
}

}  // namespace

int sweepStart() { return sample().second; }
int sweepStride() { return sample().first; }

std::string strideNote() {
    const auto [every, start] = sample();
    if (every == 1 && start == 1) return "every point";
    return "every " + (every == 1 ? std::string() : ordinal(every) + " ") + "point from the " + ordinal(start);
}

FileSystemFacts measureFacts(const std::string& directory) {
    FileSystemFacts facts;
    facts.name = fileSystemOf(directory);
    const std::string first = directory + "facts-first";
    const std::string copy = directory + "facts-copy";

    int fd = create(first);
    if (fd < 0) return facts;
    struct stat before {};
    fstat(fd, &before);
    int generation = 0;
    if (ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
        facts.generation = true;
        facts.generation_value = static_cast<unsigned int>(generation);
    } else {
        facts.generation_error = errorName(errno);
    }
    struct statx birth {};
    facts.birth_time = statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &birth) == 0 && (birth.stx_mask & STATX_BTIME) != 0;

    const int clone = open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (clone >= 0) {
        if (ioctl(clone, FICLONE, fd) == 0) {
            facts.reflink = true;
        } else {
            facts.reflink_error = errorName(errno);
        }
        close(clone);
    }
    unlink(copy.c_str());
    close(fd);

    // Removed and created again at once, as a granule copied anew.
    unlink(first.c_str());
    fd = create(first);
    if (fd >= 0) {
        struct stat after {};
        fstat(fd, &after);
        facts.inode_reused = after.st_ino == before.st_ino;
        close(fd);
    }
    unlink(first.c_str());
    return facts;
}

}  // namespace swathnote::testing
