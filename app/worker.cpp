#include "app/worker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/protocol.hpp"
#include "hdf/product_file.hpp"
#include "platform/leak_check.hpp"
#include "product/recognise.hpp"
#include "store/io.hpp"
#include "update/manifest.hpp"
#include "update/metadata.hpp"
#include "update/verify.hpp"

namespace swathnote::app {

namespace {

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
    // open it read-write, and its length before the store. It is closed
    // then: the lock stays with the tool's descriptor alone.
    struct stat before {};
    const bool hdf4 = product::isHdf4(channels.product) && fstat(channels.product, &before) == 0;
    close(channels.product);
    std::optional<hdf::ProductFile> session;
    if (hdf4) session.emplace(path);
    const product::ProductKind kind =
        session ? product::recogniseProduct(*session, templates.satellite()) : product::ProductKind::CannotOpen;
    const char said[] = {static_cast<char>(kind), session && session->writable() ? kWritable : kReadOnly};
    if (!store::writeAll(up, std::string_view(said, sizeof said))) leave(out, kWorkerCannotReport);
    if (!product::isAccepted(kind) || !store::readByte(down, word) ||
        (word != kStoreSynced && word != kStoreCached)) {
        leave(out, 0);
    }
    update::Manifest manifest;
    manifest.result = update::appendMetadata(*session, kind, templates, out, manifest);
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
    if (ended && !update::verifyStore(path, manifest, static_cast<uint64_t>(before.st_size))) {
        manifest.result = update::Result::NotStored;
    }
    // Closed before leaving, so that the tool has the whole report while
    // this process is still being taken down.
    report += update::encodeManifest(manifest);
    const bool reported = store::writeAll(up, report);
    close(up);
    leave(out, reported ? 0 : 1);
}

}  // namespace swathnote::app
