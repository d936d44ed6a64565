/*
 * Finds out for each product in turn whether it is converted, needs a run, would be refused or is
 * not a product at all, and prints that as a line. The tests that need no worker come first: the
 * satellite claimed by the path, the lock, a journal left behind, then the index and the end it
 * implies. Only a product that passes them is handed, on the same open descriptor, to a worker,
 * which sends back a kind and then a report. The decoded report is turned into a line and a code,
 * and the largest code becomes the exit code.
 */
#include "tool/check.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "tool/options.hpp"
#include "worker/protocol.hpp"
#include "tool/session.hpp"
#include "messages/messages.hpp"
#include "product/satellite.hpp"
#include "store/io.hpp"
#include "store/journal.hpp"
#include "store/room.hpp"
#include "update/manifest.hpp"

namespace swathnote::tool {

using messages::say;
using messages::sayTo;

namespace {

// A line of the check and its code.
struct Told {
    std::string line;
    // Codes are merged with std::max, so a larger number has to mean a worse result.
    int code = 0;
};

Told notProduct(const std::string& path, const std::string& what) {
    return {sayTo(messages::kMsgCheckNotProduct, path.c_str(), what.c_str()), 2};
}

// `own` is the satellite of the tool's template set, not of the granule, so the names are crossed:
// with a Terra set the granule is called "an Aqua" one and the command to use is swathnote-aqua.
Told otherSatellite(const std::string& path, product::Satellite own) {
    const bool aqua = own == product::Satellite::Terra;
    return notProduct(path, sayTo(messages::kMsgCheckOtherSatellite, aqua ? "an Aqua" : "a Terra",
                                  aqua ? "swathnote-aqua" : "swathnote"));
}

Told refused(const std::string& path, const std::string& line) {
    return {sayTo(messages::kMsgCheckRefused, path.c_str(), line.c_str()), 1};
}

// The separator goes before each name once the text is no longer empty: {"a", "b"} gives "a, b",
// and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// What the worker told of the product.
Told toldBy(const std::string& path, const update::Inspection& inspection) {
    using State = update::Inspection::State;
    using Need = update::Inspection::Need;
    const std::string names = joined(inspection.names);
    switch (inspection.state) {
        case State::Converted:
            // Still code 0: own names change the line told, not the result.
            if (!inspection.own_names.empty()) {
                return {sayTo(messages::kMsgCheckOwnNames, path.c_str(), joined(inspection.own_names).c_str()), 0};
            }
            return {sayTo(messages::kMsgCheckConverted, path.c_str()), 0};
        case State::OtherMetadata:
            return {sayTo(messages::kMsgCheckOtherMetadata, path.c_str(), names.c_str()), 1};
        case State::Refused:
            // The worker's own refusal line is used as it came; only when it is empty is a line
            // made from the limit it reported.
            return refused(path, inspection.refusal.empty() ? limitLine(path, inspection.limit, false)
                                                            : inspection.refusal);
        // The one state that goes on to the second switch, where the need picks the line.
        case State::NeedsRun:
            break;
    }
    switch (inspection.need) {
        case Need::NoMetadata:
            return {sayTo(messages::kMsgCheckNoMetadata, path.c_str()), 1};
        case Need::NoSwath:
            return {sayTo(messages::kMsgCheckNoSwath, path.c_str()), 1};
        case Need::MissingFields:
            return {sayTo(messages::kMsgCheckMissingFields, path.c_str(), names.c_str()), 1};
        case Need::UnnamedDimensions:
        // Shares the line for unnamed dimensions, so a product in state NeedsRun still ends with
        // code 1.
        case Need::None:
            break;
    }
    return {sayTo(messages::kMsgCheckUnnamed, path.c_str(), names.c_str()), 1};
}

// The room the index of the product open as `fd` leaves a store, read as a
// run reads it.
std::optional<store::Room> roomOf(int fd, const std::vector<store::ByteRange>& blocks) {
    std::vector<store::SavedRange> index;
    for (const store::ByteRange& block : blocks) {
        std::string bytes(block.length, '\0');
        // Anything but a full read, whether an error or a file that ends inside the block, gives
        // up the whole index, and the caller then reports the file as not HDF4. pread leaves the
        // descriptor's offset where it was.
        if (pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(block.offset)) !=
            static_cast<ssize_t>(bytes.size())) {
            return std::nullopt;
        }
        index.push_back({block, std::move(bytes)});
    }
    auto room = store::roomOf(index);
    // The file is consulted again only for a room that store::needsExactModel picks out; an empty
    // result skips this and is returned as it is.
    if (room && store::needsExactModel(*room)) store::measureModel(fd, *room);
    return room;
}

// Each test returns as soon as it has an answer, so the order decides which line a product with
// several problems gets. `lock_note` is set only when the lock failed for a reason other than
// being held, and the check then goes on without it.
Told checkProduct(const std::string& path, const product::TemplateDirectory& templates,
                  const std::string& worker_program, std::string& lock_note) {
    // Judged from the path alone, before the file is opened.
    if (product::fitOf(product::claimOf(path, {}), templates.satellite()) == product::Fit::OtherSatellite) {
        return otherSatellite(path, *templates.satellite());
    }
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const store::OwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return notProduct(path, sayTo(messages::kMsgCheckCannotOpen, std::strerror(errno)));
    // A run holds its product locked exclusively; a shared lock is refused
    // at once while one does, and keeps one from starting while this reads.
    // Never unlocked by hand: it goes with the descriptor, the worker's copy
    // included.
    if (flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return {sayTo(messages::kMsgCheckBusy, path.c_str()), 1};
        lock_note = std::strerror(errno);
    }
    if (const auto journal = store::journalPathFor(path)) {
        struct stat info {};
        // lstat, so that a symbolic link at the journal's path counts even if its target is gone.
        // The journal's presence is enough to stop here: a store may have been cut short, and the
        // index is not judged in that state.
        if (lstat(journal->c_str(), &info) == 0) {
            return {sayTo(messages::kMsgCheckJournal, path.c_str(), journal->c_str()), 1};
        }
    }
    struct stat info {};
    const auto blocks = store::indexBlocks(fd.get());
    if (!blocks || fstat(fd.get(), &info) != 0) return notProduct(path, messages::kMsgCheckNotHdf4);
    const auto room = roomOf(fd.get(), *blocks);
    if (!room) return notProduct(path, messages::kMsgCheckNotHdf4);
    const auto length = static_cast<uint64_t>(info.st_size);
    // The index places data beyond the end of the file. With an end of 5000 and a length of 4096
    // the product is refused and both numbers are told; an end equal to the length passes.
    if (room->end > length) {
        return refused(path, sayTo(messages::kMsgCutShort, path.c_str(), static_cast<unsigned long long>(room->end),
                                   static_cast<unsigned long long>(length)));
    }
    if (room->end > store::kLargestEnd) {
        return refused(path, sayTo(messages::kMsgBeyondFormat, path.c_str(), static_cast<unsigned long long>(room->end),
                                   static_cast<unsigned long long>(store::kLargestEnd)));
    }

    Worker worker(worker_program, path, templates, fd.get());
    if (!worker.started()) {
        return {sayTo(messages::kMsgWorkerNotStarted, worker_program.c_str(), std::strerror(worker.spawnError())), 1};
    }
    char kind = 0;
    char access = 0;
    // The order of the calls is the order of the exchange: the request goes out, then the kind and
    // the access byte are read. The kind is checked to lie in 0 to kKindCount - 1 before it is
    // cast to the enum below. The access byte is not used here but has to be taken off the stream
    // before the report.
    if (!worker.inspect(*room) || !worker.receive(kind) || kind < 0 || kind >= product::kKindCount ||
        !worker.receive(access)) {
        // The exit code separates a worker that could not do its job, code 1, from a file it could
        // not get through, code 2. A worker that ends without a code counts as the latter.
        const auto code = worker.end();
        if (code && *code == protocol::kWorkerOtherBuild) {
            return {sayTo(messages::kMsgWorkerOtherBuild, worker_program.c_str()), 1};
        }
        if (code && *code == protocol::kProgramNotLoaded) {
            return {sayTo(messages::kMsgWorkerNotLoaded, worker_program.c_str()), 1};
        }
        return notProduct(path, messages::kMsgCheckUnreadable);
    }
    const auto recognised = static_cast<product::ProductKind>(kind);
    // This verdict comes from the worker, so it also catches a granule whose path gave no hint.
    if (recognised == product::ProductKind::OtherSatellite && templates.satellite()) {
        return otherSatellite(path, *templates.satellite());
    }
    if (recognised == product::ProductKind::SatellitesDisagree) {
        return notProduct(path, messages::kMsgCheckSatellitesDisagree);
    }
    if (!product::isAccepted(recognised)) return notProduct(path, messages::kMsgCheckNotModis);
    const auto inspection = update::decodeInspection(worker.report());
    worker.end();
    if (!inspection) return notProduct(path, messages::kMsgCheckUnreadable);
    return toldBy(path, *inspection);
}

}  // namespace

int check(const std::vector<std::string>& products, const product::TemplateDirectory& templates,
          const std::string& worker_program, std::FILE* out) {
    if (products.empty()) {
        say(out, messages::kMsgUsageOf, commandName(templates).c_str());
        return 1;
    }
    int worst = 0;
    for (const std::string& path : products) {
        std::string lock_note;
        Told told = checkProduct(path, templates, worker_program, lock_note);
        // The note replaces the final newline, so that it continues the product's own line instead
        // of starting another.
        if (!lock_note.empty() && !told.line.empty() && told.line.back() == '\n') {
            told.line.pop_back();
            told.line += sayTo(messages::kMsgCheckLockUnknown, lock_note.c_str());
        }
        // Printed through "%s" because the line holds a path, and a percent sign in it must not be
        // read as a format.
        say(out, "%s", told.line.c_str());
        std::fflush(out);
        worst = std::max(worst, told.code);
    }
    return worst;
}

}  // namespace swathnote::tool
