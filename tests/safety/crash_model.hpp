#pragma once
// What a power loss could leave on disk, in the manner of ALICE and
// CrashMonkey: the file-system calls of a run are recorded with strace, and
// from them the on-disk states that a crash after each call could leave are
// built under a pessimistic model:
//
// - a write not yet covered by a sync of its file may be lost, page by page
//   (4 KiB of the file), in any combination;
// - a file's new length is on disk only after a sync of that file: before,
//   it may read back at its former length, or at the new one with the
//   unwritten pages as zeros;
// - a create or an unlink is on disk only after a sync of its directory;
// - what a completed fsync or fdatasync made durable stays.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace swathnote::testing::crash {

struct Op {
    enum class Kind { Create, Write, Truncate, SyncFile, SyncDirectory, Unlink };
    Kind kind;
    std::string path;    // the file, or the directory for SyncDirectory
    uint64_t offset = 0;  // Write
    std::string bytes{};  // Write
    uint64_t length = 0;  // Truncate
};

// The calls of a run that touch `directory` or the files in it, in the order
// strace saw them end. `trace` is the output of
//   strace -f -qq -y -xx -s 4194304 -e trace=<kTracedCalls>
// Calls that failed are left out; a write whose data strace cut short, or a
// call the model does not know (a rename), makes the result empty and
// `error` says why.
inline constexpr char kTracedCalls[] =
    "openat,open,creat,write,pwrite64,lseek,read,ftruncate,fsync,fdatasync,sync_file_range,unlink,unlinkat,"
    "rename,renameat,renameat2,close";
std::vector<Op> parseTrace(const std::string& trace, const std::string& directory, std::string& error);

// Files by path, and their bytes.
using Files = std::map<std::string, std::string>;

struct CrashState {
    size_t after = 0;  // how many of the recorded calls had been made
    Files files;
};

// Every distinct state a crash could leave after each prefix of `ops`,
// starting from `initial` (all of it on disk). Where one point allows more
// than `per_point` states, `per_point` of them are drawn with `seed`, the
// states that keep every pending write and that keep none always among them.
std::vector<CrashState> crashStates(const Files& initial, const std::vector<Op>& ops, size_t per_point,
                                    uint32_t seed);

}  // namespace swathnote::testing::crash
