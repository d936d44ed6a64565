#include "tool/run.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "messages/messages.hpp"
#include "tool/check.hpp"
#include "tool/options.hpp"
#include "worker/protocol.hpp"
#include "tool/session.hpp"
#include "platform/program_directory.hpp"
#include "product/profile.hpp"
#include "product/satellite.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"
#include "store/lock.hpp"

namespace swathnote::tool {

using messages::say;

int exitCode(update::Result result) {
    switch (result) {
        case update::Result::Complete:
            return 0;
        case update::Result::CannotOpen:
        case update::Result::SwathNotCreated:
        case update::Result::FieldListMissing:
        case update::Result::NotStored:
        case update::Result::NoJournal:
        case update::Result::Refused:
            return 1;
        case update::Result::ChildNotCreated:
            return 3;
    }
    return 1;
}

namespace {

int notAccepted(const std::string& path, std::FILE* out) {
    say(out, messages::kMsgNotAccepted, path.c_str());
    return 2;
}

// A granule of the satellite a run does not write for: the command to run.
int otherSatellite(const std::string& path, product::Satellite own, std::FILE* out) {
    say(out, own == product::Satellite::Terra ? messages::kMsgAquaGranule : messages::kMsgTerraGranule,
        path.c_str());
    return 2;
}

}  // namespace

int run(int argc, char** argv, std::FILE* out) {
    // A reader that goes away must not end a run half way: writes to it fail
    // instead.
    std::signal(SIGPIPE, SIG_IGN);

    say(out, messages::kMsgBanner);
    if (argc < 2) {
        say(out, messages::kMsgUsage);
        return 1;
    }
    const std::string directory =
        platform::directoryOf(argc > 0 && argv[0] ? argv[0] : "", platform::kPathSeparator);
    const product::TemplateDirectory templates{directory, product::satelliteOfSet(directory)};
    const std::string worker_program =
        platform::executableDirectory(argc > 0 ? argv[0] : nullptr) + protocol::kWorkerProgram;

    // Only the first argument is looked at for an option; every later one
    // is a product.
    const std::string_view first = argv[1];
    const std::string name = commandName(templates);
    if (first == kHelp) return help(name, out);
    if (first == kVersion) return version(name, worker_program, out);
    if (first == kCheck) return check(std::vector<std::string>(argv + 2, argv + argc), templates, worker_program, out);
    const bool ended = first == kEndOfOptions;
    if ((ended && argc < 3) || (!ended && first.substr(0, 1) == "-")) {
        say(out, messages::kMsgUsageOf, name.c_str());
        return 1;
    }
    return convertEach(std::vector<std::string>(argv + (ended ? 2 : 1), argv + argc), templates, worker_program,
                       out);
}

int convertEach(const std::vector<std::string>& products, const product::TemplateDirectory& templates,
                const std::string& worker_program, std::FILE* out) {
    if (products.size() == 1) return convert(products.front(), templates, worker_program, out);
    // Each product is a run of its own, one after the other: convert() holds
    // its lock, journal and worker only while it converts it and has closed
    // and waited for them all when it returns. Each product's lines are out
    // before the next is locked, so that a run killed on one has told how
    // each before it ended.
    int code = 0;
    for (const std::string& path : products) {
        const int own = convert(path, templates, worker_program, out);
        say(out, messages::kMsgProductEnded, path.c_str(), own);
        std::fflush(out);
        code = std::max(code, own);
    }
    return code;
}

int convert(const std::string& path, const product::TemplateDirectory& templates, const std::string& worker_program,
            std::FILE* out) {
    // The run writes the metadata of the satellite its templates name. A
    // granule named as the other's is refused before anything is done with
    // it; the worker looks at its Local Granule ID as it recognises it.
    if (product::fitOf(product::claimOf(path, {}), templates.satellite()) == product::Fit::OtherSatellite)
        return otherSatellite(path, *templates.satellite(), out);

    // One run at a time per product; a run that died before completing
    // left a journal, which brings the product back first. The worker starts
    // once the product is locked, and loads the library while this process
    // looks at the journal and the index; it opens the product only when
    // told to.
    const store::ProductLock lock(path);
    if (!lock.opened()) return notAccepted(path, out);
    if (!lock.held()) {
        say(out, messages::kMsgNotLocked, path.c_str(), std::strerror(lock.error()));
        return 1;
    }
    const auto journal = store::journalPathFor(path);
    if (!journal) {
        if (errno != ENAMETOOLONG) return notAccepted(path, out);
        say(out, messages::kMsgJournalPathTooLong, path.c_str(), PATH_MAX - 1);
        return 1;
    }
    Worker worker(worker_program, path, templates, lock.fd());
    if (!worker.started()) {
        say(out, messages::kMsgWorkerNotStarted, worker_program.c_str(), std::strerror(worker.spawnError()));
        return 1;
    }
    const store::Recovery recovery = store::recover(*journal, lock.fd(), path);
    switch (recovery.outcome) {
        case store::Recovery::Outcome::Restored:
            say(out, messages::kMsgRestored, path.c_str());
            break;
        case store::Recovery::Outcome::Refused:
            say(out, messages::kMsgJournalNotUsed, journal->c_str(), store::describe(recovery.problem));
            return 1;
        case store::Recovery::Outcome::Failed:
            say(out, messages::kMsgNotRestored, path.c_str(), journal->c_str());
            return 1;
        case store::Recovery::Outcome::NoJournal:
        case store::Recovery::Outcome::Unneeded:
        case store::Recovery::Outcome::Discarded:
            break;
    }
    // Checked after the recovery: a store cut short may have left the index
    // as no product holds it.
    if (!store::indexBlocks(lock.fd())) return notAccepted(path, out);

    const Outcome outcome = convertIsolated(worker, path, lock.fd(), *journal, out, [&](product::ProductKind kind) {
        if (product::isAccepted(kind)) say(out, messages::kMsgAppending, path.c_str());
    });
    if (!outcome.kind) {
        if (!outcome.worker_exit) {
            say(out, messages::kMsgNotStored, path.c_str());
        } else if (*outcome.worker_exit == protocol::kWorkerOtherBuild) {
            say(out, messages::kMsgWorkerOtherBuild, worker_program.c_str());
        } else if (*outcome.worker_exit == protocol::kProgramNotLoaded) {
            say(out, messages::kMsgWorkerNotLoaded, worker_program.c_str());
        } else {
            say(out, messages::kMsgWorkerNoReport, worker_program.c_str(), path.c_str());
        }
        return 1;
    }
    // The worker finds another satellite's granule only for a set that names one.
    if (*outcome.kind == product::ProductKind::OtherSatellite && templates.satellite())
        return otherSatellite(path, *templates.satellite(), out);
    if (*outcome.kind == product::ProductKind::SatellitesDisagree) {
        say(out, messages::kMsgSatellitesDisagree, path.c_str());
        return 2;
    }
    if (!product::isAccepted(*outcome.kind)) {
        // A file the library could not get through within the worker's
        // limits is named as damaged, then refused as any file it cannot read.
        sayExhausted(out, path, outcome.exhausted);
        return notAccepted(path, out);
    }
    return exitCode(outcome.result);
}

}  // namespace swathnote::tool
