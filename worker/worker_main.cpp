// The worker program: started by the tool, never by hand (see
// worker/protocol.hpp for its arguments). What the C runtime would say about a
// fault of the library here (a smashed stack, a double free) is not the
// tool's to print: the tool starts it with its standard error on /dev/null
// and reports the outcome in its own words. It ends with the tool, within
// limits of CPU time and memory, and confined to the product and the
// templates before it waits for the word to open the product.

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "worker/allocation_guard.hpp"
#include "worker/protocol.hpp"
#include "worker/worker.hpp"
#include "platform/sandbox.hpp"
#include "platform/worker_limits.hpp"
#include "product/profile.hpp"

namespace {

std::optional<int> descriptor(std::string_view text) {
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc() || end != text.data() + text.size() || fd < 0) return std::nullopt;
    return fd;
}

std::optional<pid_t> processId(std::string_view text) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

#ifdef SWATHNOTE_WORKER_HOOKS
// A worker built for the tests (tests/sandbox/worker_hooks.cpp): told what
// it works on, it says the Landlock ABI to confine with (below 0: not
// confined), and is told how the confinement went.
namespace swathnote::worker::hooks {
int started(int product, const char* path, const char* templates);
void confined(const platform::Confinement& confinement);
}  // namespace swathnote::worker::hooks
#endif

int main(int argc, char** argv) {
    using namespace swathnote::worker;
    namespace protocol = swathnote::protocol;
    if (argc == 2 && std::string_view(argv[1]) == protocol::kBuildQuery) {
        std::printf("%s\n", protocol::kBuildId);
        return 0;
    }
    if (argc != protocol::kWorkerArguments || std::string_view(argv[1]) != protocol::kBuildId) {
        return protocol::kWorkerOtherBuild;
    }
    const auto product = descriptor(argv[2]);
    const auto up = descriptor(argv[3]);
    const auto down = descriptor(argv[4]);
    const auto tool = processId(argv[5]);
    if (!product || !up || !down || !tool) return protocol::kWorkerOtherBuild;
    // A worker whose tool has ended has no one to work for.
    if (!swathnote::platform::boundToParent(*tool)) _exit(protocol::kWorkerCannotReport);
    swathnote::platform::limitResources();
    guardAllocations();
#ifdef SWATHNOTE_WORKER_HOOKS
    const int landlock_abi = hooks::started(*product, argv[8], argv[6]);
    if (landlock_abi >= 0) hooks::confined(swathnote::platform::confine(*product, argv[6], landlock_abi));
#else
    swathnote::platform::confine(*product, argv[6]);
#endif
    const swathnote::product::TemplateDirectory templates{argv[6], protocol::satelliteOfArgument(argv[7])};
    work(argv[8], templates, WorkerChannels{*product, *up, *down}, stdout);
}
