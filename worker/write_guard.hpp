#pragma once
// Guards a product against the library's writes in the worker: whatever the
// HDF4 library writes to it during a store must be among the bytes the
// run's journal holds (store::Writable), the index blocks and what follows
// the former end of the objects. A write anywhere else, which only a damaged
// product leads the library to (a vgroup it could not clean up, rewritten in
// place), is stopped before any of it reaches the file: the worker's `stop`
// is called in its place, and leaves, and the tool rolls the store back from
// the journal, which holds everything the library may have written before.
//
// The library writes a file through the C library's streams: fopen, then
// fwrite at the place fseek put it. The worker's program sees those calls
// (worker/stdio_wrap.cpp where HDF4 is linked in, worker/stdio_interpose.cpp
// where it is a shared library) and hands them here; a stream of the
// product's path is guarded, every other stream is passed through.
//
// This is the one state of the worker that is not passed: the C library's
// calls reach it without a way to pass a value, so it lives in this file,
// set once by watch() and then by permit().

#include <cstdint>
#include <cstdio>
#include <string>

#include "store/journal_format.hpp"

namespace swathnote::worker::guard {

// Called instead of a write of `length` bytes at `offset` that is not
// permitted; does not return.
using Stop = void (*)(uint64_t offset, uint64_t length, void* context);

// From now on, streams opened for `path` may write only what permit() says:
// nothing until then.
void watch(const std::string& path, Stop stop, void* context);

// What a store may write from now on; permit({}) takes it all back.
void permit(store::Writable writable);

// The C library's calls, as the program's wrappers hand them over: a stream
// opened, about to be closed, and about to be written `length` bytes.
void opened(const char* path, std::FILE* stream);
void closing(std::FILE* stream);
void writing(std::FILE* stream, std::size_t length);

}  // namespace swathnote::worker::guard
