#include "app/session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "messages/messages.hpp"
#include "hdf/product_file.hpp"
#include "platform/leak_check.hpp"
#include "product/recognise.hpp"
#include "store/io.hpp"
#include "store/journal.hpp"
#include "update/manifest.hpp"
#include "update/metadata.hpp"
#include "update/verify.hpp"

namespace swathnote::app {

using messages::say;

namespace {

// What the parent and the child tell each other, a byte a word; the child's
// report after the store follows as a manifest.
//
// After the kind, the child says whether its session may write the file.
constexpr char kWritable = 'W';
constexpr char kReadOnly = 'R';
// The parent's one word to go on, once the kind is accepted and the journal
// is in place: do the run. With kStoreSynced the child says kEnded as soon
// as the session has ended, so that the parent syncs the product while the
// child reads it back; with kStoreCached nothing is synced and the child
// says it in front of its report, one write and one wake-up fewer.
constexpr char kStoreSynced = 'S';
constexpr char kStoreCached = 'C';
constexpr char kEnded = 'E';         // child: the session ended and stored; now reading it back
constexpr char kNotEnded = 'N';      // child: ending the session failed
constexpr int kChildCannotReport = 11;

// How a child ended: its exit code, or nullopt when a signal ended it.
std::optional<int> waitFor(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

bool sendByte(int fd, char byte) { return store::writeAll(fd, std::string_view(&byte, 1)); }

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

[[noreturn]] void leave(std::FILE* out, int code) {
    std::fflush(out);
    platform::checkLeaks();
    _exit(code);
}

// The child: opens the product through the library once (read-write where
// it may), recognises it and says what it found and whether it may write
// it, and for an accepted kind waits for the journal (the parent's one word
// to go on), does the whole run on that same session, stores it by ending
// the session, verifies the store and reports what it wrote. It leaves by _exit without
// ending the session when the parent says no more, so the library writes
// nothing to a product that is not converted.
[[noreturn]] void worker(const std::string& path, const product::TemplateDirectory& templates, int product_fd,
                         std::FILE* out, int up, int down) {
    quietErrors();
    // The lock's descriptor tells the file is HDF4 before the library may
    // open it read-write.
    std::optional<hdf::ProductFile> session;
    if (product::isHdf4(product_fd)) session.emplace(path);
    const product::ProductKind kind =
        session ? product::recogniseProduct(*session, templates.satellite()) : product::ProductKind::CannotOpen;
    const char said[] = {static_cast<char>(kind), session && session->writable() ? kWritable : kReadOnly};
    if (!store::writeAll(up, std::string_view(said, sizeof said))) leave(out, kChildCannotReport);
    char word = 0;
    if (!product::isAccepted(kind) || !readByte(down, word) || (word != kStoreSynced && word != kStoreCached)) {
        leave(out, 0);
    }
    struct stat before {};
    if (fstat(product_fd, &before) != 0) leave(out, 0);
    update::Manifest manifest;
    manifest.result = update::appendMetadata(*session, kind, templates, out, manifest);
    if (!session->end()) manifest.result = update::Result::NotStored;
    std::fflush(out);
    // After the store the parent syncs the product, if it syncs, while this
    // process reads it back from the file. Only a product that holds what
    // the run wrote counts as stored.
    const bool ended = manifest.result != update::Result::NotStored;
    std::string report(1, ended ? kEnded : kNotEnded);
    if (word == kStoreSynced) {
        if (!store::writeAll(up, report)) leave(out, kChildCannotReport);
        report.clear();
    }
    if (ended && !update::verifyStore(path, manifest, static_cast<uint64_t>(before.st_size))) {
        manifest.result = update::Result::NotStored;
    }
    // Closed before leaving, so that the parent has the whole report while
    // this process is still being taken down.
    report += update::encodeManifest(manifest);
    const bool reported = store::writeAll(up, report);
    close(up);
    leave(out, reported ? 0 : 1);
}

// The parent's side of one child, its pipes closed when done.
class Worker {
  public:
    Worker(const std::string& path, const product::TemplateDirectory& templates, int product_fd, std::FILE* out) {
        int up[2];
        int down[2];
        if (pipe2(up, O_CLOEXEC) != 0) return;
        if (pipe2(down, O_CLOEXEC) != 0) {
            close(up[0]);
            close(up[1]);
            return;
        }
        std::fflush(out);
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            worker(path, templates, product_fd, out, up[1], down[0]);
        }
        close(up[1]);
        close(down[0]);
        from_ = up[0];
        to_ = down[1];
        if (pid_ < 0) stop();
    }
    ~Worker() {
        stop();
        end();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool started() const { return pid_ > 0; }
    bool receive(char& byte) { return from_ >= 0 && readByte(from_, byte); }
    bool send(char byte) { return to_ >= 0 && sendByte(to_, byte); }
    std::string report() {
        std::string bytes;
        if (from_ >= 0) store::readAll(from_, bytes);
        return bytes;
    }
    // Tells the child to leave: it reads the end of its pipe.
    void stop() {
        if (to_ >= 0) close(to_);
        to_ = -1;
    }
    // Waits for the child; its exit code, or nullopt after a signal.
    std::optional<int> end() {
        if (from_ >= 0) close(from_);
        from_ = -1;
        if (pid_ <= 0) return std::nullopt;
        const auto code = waitFor(pid_);
        pid_ = -1;
        return code;
    }

  private:
    pid_t pid_ = -1;
    int from_ = -1;
    int to_ = -1;
};

}  // namespace

Outcome convertIsolated(const std::string& path, const product::TemplateDirectory& templates, int product_fd,
                        const std::string& journal_path, std::FILE* out, const Recognised& recognised) {
    Outcome outcome;
    Worker child(path, templates, product_fd, out);
    const bool forked = child.started();
    // While the child recognises the product, the journal is made ready: the
    // lock keeps the product as it is until the child is told to store. A
    // journal made for a product that is then not converted is removed again
    // (it holds the product as it is, so nothing needs its name on disk).
    const store::Durability durability = store::durabilityFor(store::pendingPages(product_fd));
    bool journaled = forked && store::createJournal(journal_path, product_fd, durability);
    const auto unused = [&] {
        if (journaled) store::removeJournal(journal_path, store::Durability::Cached);
        journaled = false;
    };

    char kind = 0;
    char access = 0;
    if (!forked || !child.receive(kind) || kind < 0 || kind >= product::kKindCount || !child.receive(access)) {
        // A child that could not tell what it found failed, not the file;
        // one that died while reading the file found it unreadable.
        unused();
        child.stop();
        const auto code = child.end();
        if (!forked || (code && *code == kChildCannotReport)) outcome.kind.reset();
        return outcome;
    }
    outcome.kind = static_cast<product::ProductKind>(kind);
    recognised(*outcome.kind);
    if (!product::isAccepted(*outcome.kind)) {
        unused();
        return outcome;
    }

    std::fflush(out);
    if (access != kWritable) {
        // The library may not write the file: nothing was changed.
        unused();
        child.stop();
        child.end();
        outcome.result = update::Result::CannotOpen;
        return outcome;
    }
    if (!journaled) {
        say(out, messages::kMsgJournalNotCreated, journal_path.c_str());
        child.stop();  // the child leaves without storing
        child.end();
        outcome.result = update::Result::NoJournal;
        return outcome;
    }
    const bool started = child.send(durability == store::Durability::Cached ? kStoreCached : kStoreSynced);
    child.stop();
    // Once the session has ended the product is synced here, where the run
    // syncs, while the child reads it back. The report is whole only when
    // the child verified the store: it ends with the child's last write.
    char ended = 0;
    const bool synced = started && child.receive(ended) && ended == kEnded &&
                        (durability == store::Durability::Cached || fdatasync(product_fd) == 0);
    std::optional<update::Manifest> manifest;
    if (synced) manifest = update::decodeManifest(child.report());
    const bool stored = manifest && manifest->result != update::Result::NotStored;

    // A journal that cannot be removed would have the next run roll the
    // product back: roll it back now, so that both agree. A rollback that
    // fails leaves the journal for the next run, which restores first.
    if (!stored || !store::removeJournal(journal_path, durability)) {
        child.end();
        store::recover(journal_path, product_fd, path);
        say(out, messages::kMsgNotStored, path.c_str());
        outcome.result = update::Result::NotStored;
        return outcome;
    }
    outcome.result = manifest->result;
    return outcome;
}

}  // namespace swathnote::app
