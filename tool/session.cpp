#include "tool/session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "worker/protocol.hpp"
#include "messages/messages.hpp"
#include "store/io.hpp"
#include "store/bytes.hpp"
#include "store/journal.hpp"
#include "store/room.hpp"
#include "update/manifest.hpp"

extern char** environ;

namespace swathnote::tool {

using messages::say;

namespace {

// How a process ended: its exit code, or nullopt when a signal ended it
// (that signal in `signal`).
std::optional<int> waitFor(pid_t child, int& signal) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (WIFSIGNALED(status)) signal = WTERMSIG(status);
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

// The signals a fault of the process's own ends it with, a sanitizer's
// finding included; not one sent to it from outside.
bool faultSignal(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGABRT ||
           signal == SIGSYS || signal == SIGTRAP;
}

void sayLimit(std::FILE* out, const std::string& path, const store::LimitCheck& limit, bool undone) {
    say(out, "%s", limitLine(path, limit, undone).c_str());
}

// Starts `program` with its standard error on /dev/null, by vfork and
// execve; the errno of what failed, or 0 with `pid` set. The child only puts
// /dev/null on descriptor 2 and executes, so it needs none of the resetting
// of signal handlers that posix_spawn makes for a child of any caller (a
// system call for each signal): this process installs no handler. A child
// whose execve fails says why in the memory it shares with this process
// until then.
int startProgram(const char* program, char* const argv[], pid_t& pid) {
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return errno;
    volatile int failed = 0;
    const pid_t child = vfork();
    if (child == 0) {
        if (dup2(null_fd, STDERR_FILENO) >= 0) execve(program, argv, environ);
        failed = errno;
        _exit(protocol::kProgramNotLoaded);
    }
    const int error = child < 0 ? errno : failed;
    close(null_fd);
    if (child < 0) return error;
    if (error != 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    pid = child;
    return 0;
}

}  // namespace

std::string limitLine(const std::string& path, const store::LimitCheck& limit, bool undone) {
    const auto needed = static_cast<unsigned long long>(limit.needed);
    const auto allowed = static_cast<unsigned long long>(limit.allowed);
    switch (limit.limit) {
        case store::Limit::Offsets:
            return messages::sayTo(undone ? messages::kMsgStoredPastLimit : messages::kMsgPastLimit, path.c_str(),
                                   needed, allowed);
        case store::Limit::References:
            return messages::sayTo(messages::kMsgNoReferences, path.c_str(), needed, allowed);
        case store::Limit::Members:
            return messages::sayTo(messages::kMsgTooManyMembers, path.c_str(), limit.vgroup.c_str(), needed, allowed);
        case store::Limit::Structure:
            return messages::sayTo(messages::kMsgStructureTooLong, path.c_str(), needed, allowed);
        case store::Limit::None:
            break;
    }
    return messages::sayTo(messages::kMsgNotStored, path.c_str());
}

Worker::Worker(const std::string& program, const std::string& path, const product::TemplateDirectory& templates,
               int product_fd) {
    int up[2];
    int down[2];
    if (pipe2(up, O_CLOEXEC) != 0) {
        spawn_error_ = errno;
        return;
    }
    if (pipe2(down, O_CLOEXEC) != 0) {
        spawn_error_ = errno;
        close(up[0]);
        close(up[1]);
        return;
    }
    // The worker's three descriptors, copied without close-on-exec for the
    // spawn alone (this process starts nothing else meanwhile).
    const int handed[] = {fcntl(product_fd, F_DUPFD, 3), fcntl(up[1], F_DUPFD, 3), fcntl(down[0], F_DUPFD, 3)};
    close(up[1]);
    close(down[0]);
    from_ = up[0];
    to_ = down[1];
    if (handed[0] >= 0 && handed[1] >= 0 && handed[2] >= 0) {
        std::string arguments[] = {program,
                                   protocol::kBuildId,
                                   std::to_string(handed[0]),
                                   std::to_string(handed[1]),
                                   std::to_string(handed[2]),
                                   std::to_string(getpid()),
                                   templates.directory(),
                                   protocol::satelliteArgument(templates.satellite()),
                                   path};
        static_assert(std::size(arguments) == protocol::kWorkerArguments);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        spawn_error_ = startProgram(program.c_str(), argv.data(), pid_);
    } else {
        spawn_error_ = errno;
    }
    for (const int fd : handed) {
        if (fd >= 0) close(fd);
    }
    if (pid_ < 0) stop();
}

bool Worker::crashed() const { return faultSignal(end_signal_); }

Worker::~Worker() {
    // Until it is told to open the product the worker has done nothing with
    // it, and need not be waited out.
    if (pid_ > 0 && !opened_) kill(pid_, SIGKILL);
    stop();
    end();
}

bool Worker::open() {
    opened_ = true;
    return send(std::string_view(&protocol::kOpen, 1));
}

bool Worker::inspect(const store::Room& room) {
    opened_ = true;
    const bool sent = send(std::string(1, protocol::kInspect) + store::encodeRoom(room));
    stop();
    return sent;
}

bool Worker::receive(char& byte) { return from_ >= 0 && store::readByte(from_, byte); }

bool Worker::send(std::string_view bytes) { return to_ >= 0 && store::writeAll(to_, bytes); }

std::string Worker::report() {
    std::string bytes;
    if (from_ >= 0) store::readAll(from_, bytes);
    return bytes;
}

void Worker::stop() {
    if (to_ >= 0) close(to_);
    to_ = -1;
}

std::optional<int> Worker::end() {
    if (from_ >= 0) close(from_);
    from_ = -1;
    if (pid_ <= 0) return std::nullopt;
    const auto code = waitFor(pid_, end_signal_);
    pid_ = -1;
    return code;
}

Outcome convertIsolated(Worker& worker, const std::string& path, int product_fd, const std::string& journal_path,
                        std::FILE* out, const Recognised& recognised) {
    Outcome outcome;
    const bool running = worker.started() && worker.open();
    // While the worker recognises the product, the journal is made ready: the
    // lock keeps the product as it is until the worker is told to store. A
    // journal made for a product that is then not converted is removed again
    // (it holds the product as it is, so nothing needs its name on disk).
    const store::Durability durability = store::durabilityFor(store::pendingPages(product_fd));
    const auto snapshot = running ? store::snapshotOf(product_fd) : std::nullopt;
    bool journaled = snapshot && store::createJournal(journal_path, *snapshot, durability);
    const int journal_error = journaled ? 0 : errno;
    // And what room its index leaves a store within the limits of the format.
    auto room = snapshot ? store::roomOf(snapshot->saved) : std::nullopt;
    if (room && store::needsExactModel(*room)) store::measureModel(product_fd, *room);
    const auto unused = [&] {
        if (journaled) store::removeJournal(journal_path, store::Durability::Cached);
        journaled = false;
    };

    char kind = 0;
    char access = 0;
    if (!running || !worker.receive(kind) || kind < 0 || kind >= product::kKindCount || !worker.receive(access)) {
        // A worker that died while it read the file found it unreadable; one
        // that left with an exit code of its own (another build, a library
        // it could not load, a report it could not send) failed, not the
        // file, as did one that died before it was told to open it.
        unused();
        worker.stop();
        const auto code = worker.end();
        outcome.exhausted = exhaustedBy(code, worker.endSignal());
        if (code && (*code == protocol::kWorkerCannotReport || *code == protocol::kWorkerOtherBuild ||
                     *code == protocol::kProgramNotLoaded)) {
            outcome.kind.reset();
            outcome.worker_exit = *code;
        } else if (!running) {
            outcome.kind.reset();
            outcome.worker_exit = protocol::kWorkerCannotReport;
        }
        return outcome;
    }
    outcome.kind = static_cast<product::ProductKind>(kind);
    recognised(*outcome.kind);
    if (!product::isAccepted(*outcome.kind)) {
        unused();
        return outcome;
    }

    std::fflush(out);
    if (access != protocol::kWritable) {
        // The library may not write the file: nothing was changed.
        unused();
        worker.stop();
        worker.end();
        outcome.result = update::Result::CannotOpen;
        return outcome;
    }
    if (!journaled) {
        say(out, messages::kMsgJournalNotCreated, journal_path.c_str(), std::strerror(journal_error));
        worker.stop();  // the worker leaves without storing
        worker.end();
        outcome.result = update::Result::NoJournal;
        return outcome;
    }
    // A product whose objects already reach past its end, or past what the
    // format addresses, is damaged: a store could only make it worse.
    if (!room || room->end > snapshot->length || room->end > store::kLargestEnd) {
        unused();
        worker.stop();
        worker.end();
        if (!room) {
            say(out, messages::kMsgNotStored, path.c_str());
        } else if (room->end > snapshot->length) {
            say(out, messages::kMsgCutShort, path.c_str(), static_cast<unsigned long long>(room->end),
                static_cast<unsigned long long>(snapshot->length));
        } else {
            say(out, messages::kMsgBeyondFormat, path.c_str(), static_cast<unsigned long long>(room->end),
                static_cast<unsigned long long>(store::kLargestEnd));
        }
        outcome.result = update::Result::Refused;
        return outcome;
    }
    const char word = durability == store::Durability::Cached ? protocol::kStoreCached : protocol::kStoreSynced;
    const std::string writable = store::encodeWritable(store::writableOf(*snapshot));
    std::string order(1, word);
    order += store::encodeRoom(*room);
    store::putUint(order, writable.size(), 4);
    order += writable;
    const bool started = worker.send(order);
    worker.stop();
    // The store is undone from the run's own journal, which it made and has
    // held the lock on since; only then does the run say why it stopped.
    const auto undone = [&] {
        if (store::rollBack(*snapshot, product_fd, path, journal_path, durability)) return true;
        say(out, messages::kMsgNotUndone, path.c_str(), journal_path.c_str());
        return false;
    };
    // Once the session has ended the product is synced here, where the run
    // syncs, while the worker reads it back. The report is whole only when
    // the worker verified the store: it ends with the worker's last write.
    char ended = 0;
    const bool said = started && worker.receive(ended);
    if (said && ended == protocol::kRefused) {
        // Nothing was written; the journal goes as it came.
        const auto refusal = update::decodeManifest(worker.report());
        worker.end();
        outcome.result = update::Result::Refused;
        if (!undone()) return outcome;
        if (refusal && !refusal->refusal.empty()) {
            say(out, "%s", refusal->refusal.c_str());
        } else if (refusal) {
            sayLimit(out, path, refusal->limit, false);
        }
        return outcome;
    }
    const bool synced =
        said && ended == protocol::kEnded && (durability == store::Durability::Cached || fdatasync(product_fd) == 0);
    std::optional<update::Manifest> manifest;
    if (synced || (said && ended == protocol::kGuarded)) manifest = update::decodeManifest(worker.report());
    const bool stored = synced && manifest && manifest->result != update::Result::NotStored;

    // A journal that cannot be removed would have the next run roll the
    // product back: roll it back now, so that both agree. A rollback that
    // fails leaves the journal for the next run, which restores first.
    if (!stored || !store::removeJournal(journal_path, durability)) {
        const auto code = worker.end();
        outcome.result = update::Result::NotStored;
        outcome.exhausted = exhaustedBy(code, worker.endSignal());
        sayExhausted(out, path, outcome.exhausted);
        if (!undone()) return outcome;
        if (manifest && !manifest->refusal.empty()) {
            say(out, "%s", manifest->refusal.c_str());
        } else if (manifest && manifest->limit.limit != store::Limit::None) {
            sayLimit(out, path, manifest->limit, true);
        } else if (worker.crashed()) {
            say(out, messages::kMsgLibraryCannotStore, path.c_str());
        } else {
            say(out, messages::kMsgNotStored, path.c_str());
        }
        return outcome;
    }
    outcome.result = manifest->result;
    return outcome;
}

}  // namespace swathnote::tool
