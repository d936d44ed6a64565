#include "worker/worker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "worker/protocol.hpp"
#include "worker/write_guard.hpp"
#include "hdf/product_file.hpp"
#include "messages/messages.hpp"
#include "platform/leak_check.hpp"
#include "product/recognise.hpp"
#include "store/io.hpp"
#include "store/journal_format.hpp"
#include "store/room.hpp"
#include "store/screen.hpp"
#include "update/manifest.hpp"
#include "update/audit.hpp"
#include "update/metadata.hpp"
#include "update/verify.hpp"

namespace swathnote::worker {

namespace {

// What the tool is told of a run: how it ended, and a limit's figures. What
// it wrote is the worker's to check, not the tool's to be sent.
update::Manifest outcomeOf(const update::Manifest& manifest) {
    update::Manifest outcome;
    outcome.result = manifest.result;
    outcome.limit = manifest.limit;
    outcome.refusal = manifest.refusal;
    return outcome;
}

[[noreturn]] void leave(std::FILE* out, int code) {
    std::fflush(out);
    platform::checkLeaks();
    _exit(code);
}

// What the write guard needs to stop a store: whom to tell, and of what.
struct StopContext {
    const std::string* path;
    int up;
    std::FILE* out;
};

// A write the journal does not hold: the store goes no further, and the tool
// rolls back what the library wrote before it.
[[noreturn]] void stopStore(uint64_t offset, uint64_t length, void* context) {
    const StopContext& stop = *static_cast<const StopContext*>(context);
    update::Manifest manifest;
    manifest.result = update::Result::NotStored;
    manifest.refusal = messages::sayTo(messages::kMsgWouldRewrite, stop.path->c_str(),
                                       static_cast<unsigned long long>(length), static_cast<unsigned long long>(offset));
    store::writeAll(stop.up, std::string(1, protocol::kGuarded) + update::encodeManifest(manifest));
    close(stop.up);
    leave(stop.out, 0);
}

// The store word's room and writable bytes, read from the tool's pipe.
struct StoreOrder {
    char word = 0;
    store::Room room;
    store::Writable writable;
};
std::optional<StoreOrder> readOrder(int down) {
    std::string head(1 + store::kEncodedRoom + 4, '\0');
    if (!store::readExactly(down, head)) return std::nullopt;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<unsigned char>(head[head.size() - 4 + i])) << (8 * i);
    std::string writable(length, '\0');
    if (!store::readExactly(down, writable)) return std::nullopt;
    StoreOrder order;
    order.word = head[0];
    const auto room = store::decodeRoom(std::string_view(head).substr(1, store::kEncodedRoom));
    size_t used = 0;
    const auto decoded = store::decodeWritable(writable, used);
    if (!room || !decoded || used != writable.size()) return std::nullopt;
    order.room = *room;
    order.writable = *decoded;
    return order;
}

// Whether the library, in a session of its own, reads the stored product as
// the run recorded it.
bool opensAfresh(const std::string& path, const update::Manifest& manifest) {
#ifdef SWATHNOTE_WITHOUT_VERIFYING_OPEN
    // A test's worker: what the read-back passes counts as stored.
    static_cast<void>(path);
    static_cast<void>(manifest);
    return true;
#else
    return update::opensAsRecorded(path, manifest);
#endif
}

// Recognises the product in a session that only reads, and tells what a
// run would do to it.
[[noreturn]] void inspectOnly(const std::string& path, const product::TemplateDirectory& templates,
                              const WorkerChannels& channels, std::FILE* out) {
    std::string encoded(store::kEncodedRoom, '\0');
    const auto room = store::readExactly(channels.down, encoded) ? store::decodeRoom(encoded) : std::nullopt;
    if (!room) leave(out, 0);
    std::optional<hdf::ProductFile> session;
    if (product::isHdf4(channels.product)) session.emplace(path, hdf::ProductFile::Access::Read);
    const product::ProductKind kind =
        session && session->valid() ? product::recogniseProduct(*session, templates.satellite())
                                    : product::ProductKind::CannotOpen;
    std::string report{static_cast<char>(kind), protocol::kReadOnly};
    if (product::isAccepted(kind)) {
        const auto screen = store::screenObjects(channels.product);
        update::Inspection inspection;
        if (screen) {
            inspection = update::inspect(*session, kind, templates, *room, *screen);
        } else {
            inspection.state = update::Inspection::State::Refused;
            inspection.refusal = update::screenRefusal(path, screen);
        }
        report += update::encodeInspection(inspection);
    }
    const bool reported = store::writeAll(channels.up, report);
    close(channels.up);
    leave(out, reported ? 0 : protocol::kWorkerCannotReport);
}

}  // namespace

void work(const std::string& path, const product::TemplateDirectory& templates, const WorkerChannels& channels,
          std::FILE* out) {
    const int up = channels.up;
    const int down = channels.down;
    char word = 0;
    if (!store::readByte(down, word) || (word != protocol::kOpen && word != protocol::kInspect)) leave(out, 0);
    if (word == protocol::kInspect) inspectOnly(path, templates, channels, out);

    // The lock's descriptor tells the file is HDF4 before the library may
    // open it read-write, its length before the store, and its objects. It
    // stays open until this process ends: the lock is the open file's, so it
    // is released only when the tool and this process have both ended, and
    // no other run begins on the product while this one may still write it.
    struct stat before {};
    const bool hdf4 = product::isHdf4(channels.product) && fstat(channels.product, &before) == 0;
    // Whatever the library writes to the product is among what the journal
    // holds, from its first open on.
    StopContext stop{&path, up, out};
#ifndef SWATHNOTE_WITHOUT_GUARD
    guard::watch(path, stopStore, &stop);
#else
    // A test's worker: the library writes wherever it will.
    static_cast<void>(stopStore);
    static_cast<void>(stop);
#endif
    std::optional<hdf::ProductFile> session;
    if (hdf4) session.emplace(path);
    const product::ProductKind kind =
        session ? product::recogniseProduct(*session, templates.satellite()) : product::ProductKind::CannotOpen;
    const char said[] = {static_cast<char>(kind),
                         session && session->writable() ? protocol::kWritable : protocol::kReadOnly};
    if (!store::writeAll(up, std::string_view(said, sizeof said))) leave(out, protocol::kWorkerCannotReport);
    // The word to store comes with the room the product's index leaves a
    // store and the bytes its journal holds; without it the tool said no
    // more.
    const auto order = product::isAccepted(kind) ? readOrder(down) : std::nullopt;
    if (!order || (order->word != protocol::kStoreSynced && order->word != protocol::kStoreCached)) leave(out, 0);
    word = order->word;

    // A product whose vgroups name objects its index does not have is one
    // the library cannot store: it is refused before anything is written.
    update::Manifest manifest;
    const auto screen = store::screenObjects(channels.product);
#ifdef SWATHNOTE_WITHOUT_SCREEN
    // A test's worker: what stops a store on such a product without it.
    manifest.refusal.clear();
#else
    manifest.refusal = update::screenRefusal(path, screen);
#endif
    if (!manifest.refusal.empty()) {
        manifest.result = update::Result::Refused;
        const bool reported =
            store::writeAll(up, std::string(1, protocol::kRefused) + update::encodeManifest(manifest));
        close(up);
        leave(out, reported ? 0 : 1);
    }

    // What the run prints is held back until it is known to be stored: a
    // run refused for the format's limits says only why (the tool does).
    char* printed = nullptr;
    size_t printed_length = 0;
    std::FILE* held = open_memstream(&printed, &printed_length);
    if (held == nullptr) leave(out, protocol::kWorkerCannotReport);
    guard::permit(order->writable);
    manifest.result =
        update::appendMetadata(*session, kind, templates, order->room,
                               screen ? screen->with_attributes : std::vector<store::ModelVgroup>{}, held, manifest);
    std::fclose(held);
    const std::unique_ptr<char, decltype(&std::free)> owned(printed, &std::free);
    if (manifest.result == update::Result::Refused) {
        // Nothing was written, and the session is left as it is.
        const bool reported =
            store::writeAll(up, std::string(1, protocol::kRefused) + update::encodeManifest(outcomeOf(manifest)));
        close(up);
        leave(out, reported ? 0 : 1);
    }
    std::fwrite(printed, 1, printed_length, out);
    if (!session->end()) manifest.result = update::Result::NotStored;
    guard::permit({});
    std::fflush(out);
    // After the store the tool syncs the product, if it syncs, while this
    // process reads it back from the file. Only a product that holds what
    // the run wrote counts as stored.
    const bool ended = manifest.result != update::Result::NotStored;
    std::string report(1, ended ? protocol::kEnded : protocol::kNotEnded);
    if (word == protocol::kStoreSynced) {
        if (!store::writeAll(up, report)) leave(out, protocol::kWorkerCannotReport);
        report.clear();
    }
    if (ended) {
        const update::StoreCheck check = update::checkStore(path, manifest, static_cast<uint64_t>(before.st_size));
        if (!check.passed()) manifest.result = update::Result::NotStored;
        if (!check.within_format) manifest.limit = {store::Limit::Offsets, check.end, store::kLargestEnd, {}};
        // Every object written is whole; and the library, in a session of
        // its own, reads the product as it was and with what was written.
        if (check.passed() && !opensAfresh(path, manifest)) {
            manifest.result = update::Result::NotStored;
            manifest.refusal = messages::sayTo(messages::kMsgLibraryCannotStore, path.c_str());
        }
    }
    // Closed before leaving, so that the tool has the whole report while
    // this process is still being taken down.
    report += update::encodeManifest(outcomeOf(manifest));
    const bool reported = store::writeAll(up, report);
    close(up);
    leave(out, reported ? 0 : 1);
}

}  // namespace swathnote::worker
