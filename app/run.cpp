#include "app/run.hpp"

#include <string>

#include "app/messages.hpp"
#include "platform/program_directory.hpp"
#include "product/profile.hpp"
#include "product/recognise.hpp"
#include "update/metadata.hpp"

namespace swathnote::app {

int exitCode(update::Result result) {
    switch (result) {
        case update::Result::Complete:
            return 0;
        case update::Result::CannotOpen:
        case update::Result::SwathNotCreated:
        case update::Result::FieldListMissing:
        case update::Result::NotStored:
            return 1;
        case update::Result::ChildNotCreated:
            return 3;
    }
    return 1;
}

int run(int argc, char** argv, std::FILE* out) {
    say(out, kMsgBanner);
    product::programDirectory =
        platform::directoryOf(argc > 0 && argv[0] ? argv[0] : "", platform::kPathSeparator);
    if (argc < 2) {
        say(out, kMsgUsage);
        return 1;
    }

    const std::string path = argv[1];
    const product::ProductKind kind = product::recogniseProduct(path);
    if (!product::isAccepted(kind)) {
        say(out, kMsgNotAccepted, path.c_str());
        return 2;
    }
    say(out, kMsgAppending, path.c_str());
    return exitCode(update::appendMetadata(path, kind, out));
}

}  // namespace swathnote::app
