#include "platform/worker_limits.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "platform/sanitizers.hpp"

namespace swathnote::platform {

namespace {

// Sets `resource` to `soft` and `hard`, each lowered to the hard limit in
// force (which only a privileged process could raise).
void lower(int resource, rlim_t soft, rlim_t hard) {
    rlimit now{};
    if (getrlimit(resource, &now) != 0) return;
    const rlimit wanted{std::min(soft, now.rlim_max), std::min(hard, now.rlim_max)};
    setrlimit(resource, &wanted);
}

}  // namespace

bool boundToParent(pid_t tool) {
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    return getppid() == tool;
}

void limitResources() {
    const auto cpu = static_cast<rlim_t>(kWorkerCpuSeconds);
    lower(RLIMIT_CPU, cpu, cpu + 1);
    lower(RLIMIT_CORE, 0, 0);
#ifndef SWATHNOTE_SANITIZED
    // AddressSanitizer reserves terabytes for its shadow memory, which
    // RLIMIT_DATA (and RLIMIT_AS) would refuse; its build counts what its
    // allocator hands out instead (worker/allocation_guard.cpp).
    const auto data = static_cast<rlim_t>(kWorkerDataMiB) << 20;
    lower(RLIMIT_DATA, data, data);
#endif
}

}  // namespace swathnote::platform
