#include "app/worker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "app/protocol.hpp"
#include "hdf/product_file.hpp"
#include "platform/leak_check.hpp"
#include "product/recognise.hpp"
#include "store/io.hpp"
#include "store/room.hpp"
#include "update/manifest.hpp"
#include "update/metadata.hpp"
#include "update/verify.hpp"

namespace swathnote::app {

namespace {

// What the tool is told of a run: how it ended, and a limit's figures. What
// it wrote is the worker's to check, not the tool's to be sent.
update::Manifest outcomeOf(const update::Manifest& manifest) {
    update::Manifest outcome;
    outcome.result = manifest.result;
    outcome.limit = manifest.limit;
    return outcome;
}

[[noreturn]] void leave(std::FILE* out, int code) {
    std::fflush(out);
    platform::checkLeaks();
    _exit(code);
}

}  // namespace

void work(const std::string& path, const product::TemplateDirectory& templates, const WorkerChannels& channels,
          std::FILE* out) {
    const int up = channels.up;
    const int down = channels.down;
    char word = 0;
    if (!store::readByte(down, word) || word != kOpen) leave(out, 0);

    // The lock's descriptor tells the file is HDF4 before the library may
    // open it read-write, and its length before the store. It stays open
    // until this process ends: the lock is the open file's, so it is
    // released only when the tool and this process have both ended, and no
    // other run begins on the product while this one may still write it.
    struct stat before {};
    const bool hdf4 = product::isHdf4(channels.product) && fstat(channels.product, &before) == 0;
    std::optional<hdf::ProductFile> session;
    if (hdf4) session.emplace(path);
    const product::ProductKind kind =
        session ? product::recogniseProduct(*session, templates.satellite()) : product::ProductKind::CannotOpen;
    const char said[] = {static_cast<char>(kind), session && session->writable() ? kWritable : kReadOnly};
    if (!store::writeAll(up, std::string_view(said, sizeof said))) leave(out, kWorkerCannotReport);
    // The word to store comes with the room the product's index leaves a
    // store; without it the tool said no more.
    std::string order(1 + store::kEncodedRoom, '\0');
    if (!product::isAccepted(kind) || !store::readExactly(down, order)) leave(out, 0);
    word = order[0];
    const auto room = store::decodeRoom(std::string_view(order).substr(1));
    if ((word != kStoreSynced && word != kStoreCached) || !room) leave(out, 0);

    // What the run prints is held back until it is known to be stored: a
    // run refused for the format's limits says only why (the tool does).
    update::Manifest manifest;
    char* printed = nullptr;
    size_t printed_length = 0;
    std::FILE* held = open_memstream(&printed, &printed_length);
    if (held == nullptr) leave(out, kWorkerCannotReport);
    manifest.result = update::appendMetadata(*session, kind, templates, *room, held, manifest);
    std::fclose(held);
    const std::unique_ptr<char, decltype(&std::free)> owned(printed, &std::free);
    if (manifest.result == update::Result::TooLarge) {
        // Nothing was written, and the session is left as it is.
        const bool reported = store::writeAll(up, std::string(1, kRefused) + update::encodeManifest(outcomeOf(manifest)));
        close(up);
        leave(out, reported ? 0 : 1);
    }
    std::fwrite(printed, 1, printed_length, out);
    if (!session->end()) manifest.result = update::Result::NotStored;
    std::fflush(out);
    // After the store the tool syncs the product, if it syncs, while this
    // process reads it back from the file. Only a product that holds what
    // the run wrote counts as stored.
    const bool ended = manifest.result != update::Result::NotStored;
    std::string report(1, ended ? kEnded : kNotEnded);
    if (word == kStoreSynced) {
        if (!store::writeAll(up, report)) leave(out, kWorkerCannotReport);
        report.clear();
    }
    if (ended) {
        const update::StoreCheck check = update::checkStore(path, manifest, static_cast<uint64_t>(before.st_size));
        if (!check.passed()) manifest.result = update::Result::NotStored;
        if (!check.within_format) manifest.limit = {store::Limit::Offsets, check.end, store::kLargestEnd, {}};
    }
    // Closed before leaving, so that the tool has the whole report while
    // this process is still being taken down.
    report += update::encodeManifest(outcomeOf(manifest));
    const bool reported = store::writeAll(up, report);
    close(up);
    leave(out, reported ? 0 : 1);
}

}  // namespace swathnote::app
