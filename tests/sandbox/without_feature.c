/* Runs a program as on a kernel without Landlock or without seccomp
 * filters: a seccomp filter makes the Landlock calls fail with ENOSYS, as
 * Linux before 5.13 (or one that does not enable the module) answers them,
 * or makes a new filter fail with EINVAL, as a kernel without
 * CONFIG_SECCOMP_FILTER answers it; for the program and every process it
 * starts.
 *   without_feature landlock|seccomp PROGRAM [ARG...] */
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#define RET_ERRNO(e) BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((e) & SECCOMP_RET_DATA))
#define RET_ALLOW BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)
#define LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "landlock") != 0 && strcmp(argv[1], "seccomp") != 0)) {
        fprintf(stderr, "usage: without_feature landlock|seccomp PROGRAM [ARG...]\n");
        return 127;
    }
    struct sock_filter landlock[] = {
        LOAD(nr),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, __NR_landlock_create_ruleset, 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, __NR_landlock_restrict_self, 1, 0),
        RET_ERRNO(ENOSYS),
        RET_ALLOW,
    };
    /* prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER) and seccomp(2). */
    struct sock_filter seccomp[] = {
        LOAD(nr),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_seccomp, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 3),
        LOAD(args[0]), /* its low half, on a little-endian machine */
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECCOMP, 0, 1),
        RET_ERRNO(EINVAL),
        RET_ALLOW,
    };
    const int hide_landlock = strcmp(argv[1], "landlock") == 0;
    struct sock_fprog program = {
        (unsigned short)(hide_landlock ? sizeof landlock / sizeof landlock[0] : sizeof seccomp / sizeof seccomp[0]),
        hide_landlock ? landlock : seccomp};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        perror("without_feature: seccomp");
        return 127;
    }
    execv(argv[2], argv + 2);
    perror("without_feature: exec");
    return 127;
}
