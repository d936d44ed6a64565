#pragma once
// The library work on a product runs in a process of its own, the worker
// program (worker/worker.hpp): a fault of the library on a damaged file can
// then end only the worker, and this process, which holds the lock and the
// journal, still decides what the product is left as. The worker is a
// program of its own, not a fork of this one, so that this process links no
// library it does not use, and the worker's start-up, the loading of the
// HDF4 library, runs while this process checks the journal and the index.

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tool/worker_end.hpp"
#include "product/profile.hpp"
#include "store/room.hpp"
#include "update/result.hpp"

namespace swathnote::tool {

// This process's side of one worker, its pipes closed when done.
class Worker {
  public:
    // Starts `program` on the product at `path`, open for reading as
    // `product_fd` (the lock's descriptor); it waits for the word to open it
    // (see open()). Its standard error goes to /dev/null.
    Worker(const std::string& program, const std::string& path, const product::TemplateDirectory& templates,
           int product_fd);
    // A worker never told to open the product is ended at once; one that was
    // is told to leave and waited for.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool started() const { return pid_ > 0; }
    // Why it could not be started (an errno value), when it was not.
    int spawnError() const { return spawn_error_; }
    // Lets the worker open the product: it is locked, recovered and sound.
    bool open();
    // Or has it tell what a run would do to it, reading only, with the room
    // its index leaves a store; then the worker is told no more.
    bool inspect(const store::Room& room);
    bool receive(char& byte);
    bool send(std::string_view bytes);
    // Everything the worker writes until it closes its pipe.
    std::string report();
    // Tells the worker to leave: it reads the end of its pipe.
    void stop();
    // Waits for the worker; its exit code, or nullopt after a signal.
    std::optional<int> end();
    // The signal that ended it, once end() has seen it; 0 for none.
    int endSignal() const { return end_signal_; }
    // Whether a fault of its own ended it (a signal such as SIGSEGV or
    // SIGABRT, as the library's faults and a sanitizer's findings end it),
    // once end() returned.
    bool crashed() const;

  private:
    pid_t pid_ = -1;
    int spawn_error_ = 0;
    int from_ = -1;
    int to_ = -1;
    bool opened_ = false;
    int end_signal_ = 0;  // the signal that ended it, if one did
};

struct Outcome {
    // What the worker recognised; nullopt when the run failed before it
    // could tell (the file then is as it was).
    std::optional<product::ProductKind> kind = product::ProductKind::CannotOpen;
    update::Result result = update::Result::Complete;  // for an accepted kind
    // The worker's exit code when it left before it told the kind: for a
    // reason of its own (another build, a library it could not load, a
    // report it could not send), not the file's.
    std::optional<int> worker_exit;
    // A worker that ran out of CPU time or memory before it said what the
    // file is (the file then cannot be read) or while it stored it.
    Exhausted exhausted = Exhausted::Nothing;
};

// The line that says a limit of the format would be crossed (or, `undone`,
// was and was undone).
std::string limitLine(const std::string& path, const store::LimitCheck& limit, bool undone);

// Told the kind once the worker has recognised the product, before anything
// else is done with it.
using Recognised = std::function<void(product::ProductKind)>;

// Recognition and, for an accepted kind, the whole run, in `worker` on one
// library session of the product, opened read-write where the file allows
// it (read-only otherwise: the product is recognised and then not
// converted). A worker that dies while recognising means the file cannot be
// read: CannotOpen. This process makes the journal while the worker
// recognises the product, and the worker changes nothing before it is in
// place; a worker that is not to store leaves without ending its session, so
// the library writes nothing. After the store the worker reads the product
// back from the file through a fresh descriptor while this process syncs it,
// and then this process removes the journal. A product on disk (see
// store::durabilityFor) has the journal and its directory synced before the
// store and the product after it; one still in the page cache is not synced.
// A store that fails, cannot be verified, or whose worker dies is rolled
// back from the journal, and the product is byte-identical to what it was.
// `product_fd` is the product open for reading (the lock's descriptor).
Outcome convertIsolated(Worker& worker, const std::string& path, int product_fd, const std::string& journal_path,
                        std::FILE* out, const Recognised& recognised);

}  // namespace swathnote::tool
