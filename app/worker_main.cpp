// The worker program: started by the tool, never by hand (see
// app/protocol.hpp for its arguments). What the C runtime would say about a
// fault of the library here (a smashed stack, a double free) is not the
// tool's to print: the tool starts it with its standard error on /dev/null
// and reports the outcome in its own words.

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "app/build_id.hpp"
#include "app/protocol.hpp"
#include "app/worker.hpp"
#include "product/profile.hpp"

namespace {

std::optional<int> descriptor(std::string_view text) {
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc() || end != text.data() + text.size() || fd < 0) return std::nullopt;
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace swathnote::app;
    if (argc == 2 && std::string_view(argv[1]) == kBuildQuery) {
        std::printf("%s\n", kBuildId);
        return 0;
    }
    if (argc != kWorkerArguments || std::string_view(argv[1]) != kBuildId) return kWorkerOtherBuild;
    const auto product = descriptor(argv[2]);
    const auto up = descriptor(argv[3]);
    const auto down = descriptor(argv[4]);
    if (!product || !up || !down) return kWorkerOtherBuild;
    const swathnote::product::TemplateDirectory templates{argv[5], satelliteOfArgument(argv[6])};
    work(argv[7], templates, WorkerChannels{*product, *up, *down}, stdout);
}
