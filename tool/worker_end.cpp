/*
 * Maps the way a worker process ended to the budget it used up, and prints that budget's figure
 * with the product's path.
 */
#include "tool/worker_end.hpp"

#include <csignal>

#include "worker/protocol.hpp"
#include "messages/messages.hpp"
#include "platform/worker_limits.hpp"

namespace swathnote::tool {

Exhausted exhaustedBy(std::optional<int> exit_code, int signal) {
    // A process ended by a signal has no exit code, so SIGXCPU counts only while exit_code is
    // empty; running out of memory arrives as an ordinary exit code instead.
    if (!exit_code && signal == SIGXCPU) return Exhausted::CpuTime;
    if (exit_code && *exit_code == protocol::kWorkerOutOfMemory) return Exhausted::Memory;
    return Exhausted::Nothing;
}

void sayExhausted(std::FILE* out, const std::string& path, Exhausted exhausted) {
    switch (exhausted) {
        case Exhausted::CpuTime:
            messages::say(out, messages::kMsgCpuExhausted, path.c_str(), platform::kWorkerCpuSeconds);
            return;
        case Exhausted::Memory:
            messages::say(out, messages::kMsgMemoryExhausted, platform::kWorkerDataMiB, path.c_str());
            return;
        case Exhausted::Nothing:
            return;
    }
}

}  // namespace swathnote::tool
