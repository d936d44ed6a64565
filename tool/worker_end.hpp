#pragma once
// Whether a worker that ended before it reported had spent all it may on
// the product (platform/worker_limits.hpp): the kernel ends it by SIGXCPU
// at its CPU limit, and its allocation guard with an exit code of its own
// when its memory runs out (worker/allocation_guard.hpp).

#include <cstdio>
#include <optional>
#include <string>

namespace swathnote::tool {

enum class Exhausted { Nothing, CpuTime, Memory };

// From the worker's exit code (nullopt when a signal ended it) and that
// signal (0 for none).
Exhausted exhaustedBy(std::optional<int> exit_code, int signal);

// The line that names it, for the product at `path`; none for Nothing.
void sayExhausted(std::FILE* out, const std::string& path, Exhausted exhausted);

}  // namespace swathnote::tool
