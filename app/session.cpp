#include "app/session.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "app/messages.hpp"
#include "product/recognise.hpp"
#include "store/journal.hpp"
#include "update/manifest.hpp"
#include "update/metadata.hpp"
#include "update/verify.hpp"

namespace swathnote::app {

namespace {

constexpr char kOpened = 'O';
constexpr char kGo = 'G';
constexpr int kChildCannotOpen = 10;

// How a child ended: its exit code, or nullopt when a signal ended it.
std::optional<int> waitFor(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
}

std::string readToEnd(int fd) {
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return bytes;
        bytes.append(chunk, static_cast<size_t>(got));
    }
}

bool readByte(int fd, char& byte) {
    for (;;) {
        const ssize_t got = read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        return got == 1;
    }
}

// In a child doing library work: what the C runtime would say about a fault
// there (a smashed stack, a double free) is not the tool's to print; the
// parent reports the outcome in its own words.
void quietErrors() {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDERR_FILENO);
        close(null);
    }
}

// Runs `work` in a child that exits with its result; nullopt when the child
// could not be started or did not end normally.
template <class Work>
std::optional<int> inChild(std::FILE* out, Work work) {
    std::fflush(out);
    const pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        quietErrors();
        const int code = work();
        std::fflush(out);
        _exit(code);
    }
    return waitFor(child);
}

// The child side of the session: opens the product for writing, waits for
// the journal, then does the whole run and reports what it wrote.
[[noreturn]] void sessionChild(const std::string& path, product::ProductKind kind, std::FILE* out, int up,
                               int down) {
    update::Manifest manifest;
    const auto opened = [&] {
        char go = 0;
        if (!writeAll(up, std::string_view(&kOpened, 1)) || !readByte(down, go) || go != kGo) {
            // No journal: leave without storing anything.
            std::fflush(out);
            _exit(0);
        }
    };
    manifest.result = update::appendMetadata(path, kind, out, manifest, opened);
    std::fflush(out);
    if (manifest.result == update::Result::CannotOpen) _exit(kChildCannotOpen);
    _exit(writeAll(up, update::encodeManifest(manifest)) ? 0 : 1);
}

}  // namespace

product::ProductKind recogniseIsolated(const std::string& path, std::FILE* out) {
    const auto code = inChild(out, [&] { return static_cast<int>(product::recogniseProduct(path)); });
    if (!code || *code < 0 || *code >= product::kKindCount) return product::ProductKind::CannotOpen;
    return static_cast<product::ProductKind>(*code);
}

update::Result storeGuarded(const std::string& path, product::ProductKind kind, int product_fd,
                            const std::string& journal_path, std::FILE* out) {
    int up[2];
    int down[2];
    if (pipe2(up, O_CLOEXEC) != 0) return update::Result::CannotOpen;
    if (pipe2(down, O_CLOEXEC) != 0) {
        close(up[0]);
        close(up[1]);
        return update::Result::CannotOpen;
    }
    std::fflush(out);
    const pid_t child = fork();
    if (child == 0) {
        quietErrors();
        close(up[0]);
        close(down[1]);
        sessionChild(path, kind, out, up[1], down[0]);
    }
    close(up[1]);
    close(down[0]);
    if (child < 0) {
        close(up[0]);
        close(down[1]);
        return update::Result::CannotOpen;
    }

    char opened = 0;
    if (!readByte(up[0], opened) || opened != kOpened) {
        // The child ended before it had the product open for writing:
        // nothing was changed.
        close(up[0]);
        close(down[1]);
        const auto code = waitFor(child);
        if (code && *code == kChildCannotOpen) return update::Result::CannotOpen;
        say(out, kMsgNotStored, path.c_str());
        return update::Result::NotStored;
    }

    if (!store::createJournal(journal_path, product_fd)) {
        say(out, kMsgJournalNotCreated, journal_path.c_str());
        std::fflush(out);
        close(down[1]);  // the child leaves without storing
        close(up[0]);
        waitFor(child);
        return update::Result::NoJournal;
    }
    const bool started = writeAll(down[1], std::string_view(&kGo, 1));
    close(down[1]);
    const std::string report = readToEnd(up[0]);
    close(up[0]);
    const auto code = waitFor(child);

    std::optional<update::Manifest> manifest;
    if (started && code && *code == 0) manifest = update::decodeManifest(report);
    bool stored = manifest && manifest->result != update::Result::NotStored && fsync(product_fd) == 0;
    if (stored) {
        const auto verified = inChild(out, [&] { return update::verifyStore(path, *manifest) ? 0 : 1; });
        stored = verified && *verified == 0;
    }

    // A journal that cannot be removed would have the next run roll the
    // product back: roll it back now, so that both agree. A rollback that
    // fails leaves the journal for the next run, which restores first.
    if (!stored || !store::removeJournal(journal_path)) {
        store::recover(journal_path, path);
        say(out, kMsgNotStored, path.c_str());
        return update::Result::NotStored;
    }
    return manifest->result;
}

}  // namespace swathnote::app
