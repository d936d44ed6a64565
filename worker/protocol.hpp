#pragma once
// What the tool and its worker, the program that does the library work on a
// product, tell each other through two pipes, a byte a word; the worker's
// report after the store follows as a manifest. This is the one header of
// the worker's that the tool includes.

#include <optional>
#include <string_view>

#include "product/profile.hpp"
#include "worker/build_id.hpp"

namespace swathnote::protocol {

// The worker's one other use: started with this as its only argument, it
// prints its build's word (kBuildId) and a line feed, and exits 0.
inline constexpr char kBuildQuery[] = "--build";

// The worker's file name, beside the tool's own program file.
inline constexpr char kWorkerProgram[] = "swathnote-worker";

// The worker's arguments, after its name: the build's word (kBuildId), which
// a worker of another build does not have; the descriptors of the product
// (the lock's), of its pipe up to the tool and of the tool's pipe down to
// it, each as a decimal number; the tool's process id, in decimal; the
// template directory; the satellite its set writes ("Terra", "Aqua" or "-"
// for a set that names none); the product's path.
inline constexpr int kWorkerArguments = 9;

// The satellite argument, both ways.
inline const char* satelliteArgument(std::optional<product::Satellite> satellite) {
    if (!satellite) return "-";
    return *satellite == product::Satellite::Terra ? "Terra" : "Aqua";
}
inline std::optional<product::Satellite> satelliteOfArgument(std::string_view text) {
    if (text == "Terra") return product::Satellite::Terra;
    if (text == "Aqua") return product::Satellite::Aqua;
    return std::nullopt;
}

// The tool's first word: the product is locked, anything an interrupted run
// left is undone, and its object index is sound; the worker may open it. The
// worker starts while the tool gets there, and opens nothing before.
inline constexpr char kOpen = 'O';
// Or instead: tell what a run would do to the product, writing nothing. The
// word is followed by the room its index leaves a store (store::encodeRoom);
// the worker opens it read-only, says its kind and access as after kOpen, and
// then its inspection (update::encodeInspection), and leaves.
inline constexpr char kInspect = 'K';
// After the kind, the worker says whether its session may write the file.
inline constexpr char kWritable = 'W';
inline constexpr char kReadOnly = 'R';
// The tool's one word to go on, once the kind is accepted and the journal is
// in place: do the run. With kStoreSynced the worker says kEnded as soon as
// the session has ended, so that the tool syncs the product while the worker
// reads it back; with kStoreCached nothing is synced and the worker says it
// in front of its report, one write and one wake-up fewer.
inline constexpr char kStoreSynced = 'S';
inline constexpr char kStoreCached = 'C';
// The store word is followed by the room the product's index leaves a store
// (store::encodeRoom), then by the length (4 bytes, least significant first)
// and the bytes of what the journal holds (store::encodeWritable).
inline constexpr char kEnded = 'E';     // worker: the session ended and stored; now reading it back
inline constexpr char kNotEnded = 'N';  // worker: ending the session failed
// worker: the store would cross a limit of the format, or the product holds
// what it cannot be made on; nothing was written, and the report follows.
inline constexpr char kRefused = 'L';
// worker: the library was about to write the product where the journal
// holds nothing, and the store was stopped there; the report follows.
inline constexpr char kGuarded = 'G';
// The worker's exit code when it could not say what it found.
inline constexpr int kWorkerCannotReport = 11;
// Its exit code before it does anything, when its arguments are not those
// of its own build (as a worker of another build, older or newer, finds).
inline constexpr int kWorkerOtherBuild = 2;
// A program that could not be loaded (a shared library it needs missing).
inline constexpr int kProgramNotLoaded = 127;
// The worker's exit code when the memory it may have ran out
// (worker/allocation_guard.hpp); its CPU time running out ends it by SIGXCPU
// (platform/worker_limits.hpp).
inline constexpr int kWorkerOutOfMemory = 12;

}  // namespace swathnote::protocol
