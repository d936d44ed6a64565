/* Runs a program as on a kernel without cachestat(2): a seccomp filter makes
 * that call fail with ENOSYS, as Linux before 6.5 answers it, for the program
 * and every process it starts.
 *   without_cachestat PROGRAM [ARG...] */
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>

#define CACHESTAT 451 /* the same number on x86-64 and arm64 */

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: without_cachestat PROGRAM [ARG...]\n");
        return 127;
    }
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, CACHESTAT, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        perror("without_cachestat: seccomp");
        return 127;
    }
    execv(argv[1], argv + 1);
    perror("without_cachestat: exec");
    return 127;
}
