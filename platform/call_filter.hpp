#pragma once
// The worker's system-call filter, made at compile time: the calls it
// refuses with EPERM, whatever their arguments, and the classic BPF program
// the kernel runs on each call. The program checks the architecture, then
// finds a call's number in a search tree over the refused numbers, so that
// any call is decided in a handful of instructions. That matters beyond each
// call: when the filter is attached, the kernel runs it for every call
// number to learn which it always allows, and that walk costs in
// proportion to the path a call takes through the program.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>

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

#if defined(__x86_64__) || defined(__aarch64__)
#define SWATHNOTE_HAS_FILTER 1
#endif

#ifdef SWATHNOTE_HAS_FILTER
namespace swathnote::platform::filter {

#if defined(__x86_64__)
inline constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
// The x32 ABI reaches the same calls by other numbers: all refused.
inline constexpr uint32_t kForeignNumbers = 0x40000000;
#elif defined(__aarch64__)
inline constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
inline constexpr uint32_t kForeignNumbers = 0;
#endif

// Refused with EPERM, whatever their arguments. Those an architecture lacks
// (arm64 has only the *at forms) are left out there.
inline constexpr uint32_t kDenied[] = {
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
inline constexpr uint32_t kDeniedIoctls[] = {TIOCSTI, TIOCLINUX};

inline constexpr size_t kDeniedCount = std::size(kDenied);

// A leaf of the tree compares this many numbers or fewer one by one.
inline constexpr size_t kLeaf = 4;

// The tree's instructions for the sorted numbers [lo, hi): a leaf of
// comparisons, or a split at the middle number.
constexpr size_t treeLength(size_t lo, size_t hi) {
    if (hi - lo <= kLeaf) return hi - lo;
    const size_t mid = lo + (hi - lo) / 2;
    return 1 + treeLength(lo, mid) + treeLength(mid, hi);
}

// The header (architecture, number, foreign numbers, ioctl), the tree, the
// ioctl requests, and the two returns.
inline constexpr size_t kHeaderLength = 5;
inline constexpr size_t kLength = kHeaderLength + treeLength(0, kDeniedCount) + 1 + std::size(kDeniedIoctls) + 2;

using Program = std::array<sock_filter, kLength>;

constexpr std::array<uint32_t, kDeniedCount> sortedDenied() {
    std::array<uint32_t, kDeniedCount> numbers{};
    for (size_t i = 0; i < kDeniedCount; ++i) numbers[i] = kDenied[i];
    for (size_t i = 1; i < kDeniedCount; ++i) {
        for (size_t j = i; j > 0 && numbers[j - 1] > numbers[j]; --j) {
            const uint32_t moved = numbers[j];
            numbers[j] = numbers[j - 1];
            numbers[j - 1] = moved;
        }
    }
    return numbers;
}

constexpr sock_filter statement(uint16_t code, uint32_t k) { return sock_filter{code, 0, 0, k}; }

// A jump from `at` to `on_true` or `on_false`, both after it.
constexpr sock_filter jump(uint16_t code, uint32_t k, size_t at, size_t on_true, size_t on_false) {
    return sock_filter{code, static_cast<uint8_t>(on_true - at - 1), static_cast<uint8_t>(on_false - at - 1), k};
}

// Writes the tree for numbers [lo, hi) from `at`; a number found jumps to
// `deny`, one not found to `allow`. Returns where the tree ends.
constexpr size_t writeTree(Program& program, const std::array<uint32_t, kDeniedCount>& numbers, size_t lo,
                           size_t hi, size_t at, size_t allow, size_t deny) {
    if (hi - lo <= kLeaf) {
        for (size_t i = lo; i < hi; ++i, ++at) {
            const size_t next = i + 1 < hi ? at + 1 : allow;
            program[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, numbers[i], at, deny, next);
        }
        return at;
    }
    const size_t mid = lo + (hi - lo) / 2;
    const size_t below = at + 1;
    const size_t above = below + treeLength(lo, mid);
    program[at] = jump(BPF_JMP | BPF_JGE | BPF_K, numbers[mid], at, above, below);
    writeTree(program, numbers, lo, mid, below, allow, deny);
    return writeTree(program, numbers, mid, hi, above, allow, deny);
}

constexpr Program makeProgram() {
    Program program{};
    constexpr size_t deny = kLength - 1;
    constexpr size_t allow = kLength - 2;
    constexpr size_t ioctl_check = kHeaderLength + treeLength(0, kDeniedCount);
    constexpr uint32_t kArgumentLow = offsetof(seccomp_data, args) + sizeof(uint64_t);  // little-endian
    program[0] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    program[1] = jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 2, deny);
    program[2] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    program[3] = kForeignNumbers != 0 ? jump(BPF_JMP | BPF_JGE | BPF_K, kForeignNumbers, 3, deny, 4)
                                      : statement(BPF_JMP | BPF_JA, 0);
    program[4] = jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 4, ioctl_check, kHeaderLength);
    writeTree(program, sortedDenied(), 0, kDeniedCount, kHeaderLength, allow, deny);
    size_t at = ioctl_check;
    program[at] = statement(BPF_LD | BPF_W | BPF_ABS, kArgumentLow);
    ++at;
    for (size_t i = 0; i < std::size(kDeniedIoctls); ++i, ++at) {
        const size_t next = i + 1 < std::size(kDeniedIoctls) ? at + 1 : allow;
        program[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, kDeniedIoctls[i], at, deny, next);
    }
    program[allow] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    program[deny] = statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
    return program;
}

inline constexpr Program kProgram = makeProgram();
static_assert(kLength < 256, "every jump of the filter is within 255 instructions");

}  // namespace swathnote::platform::filter
#endif
