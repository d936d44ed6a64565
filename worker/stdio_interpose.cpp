// The worker's stdio calls where HDF4 is a shared library: the program
// defines fopen, fclose and fwrite itself, and the dynamic linker binds the
// library's calls to these, which reach the next definition (the C
// library's, or a sanitizer's in front of it) through dlsym.

#include <dlfcn.h>

#include <cstdio>

#include "worker/write_guard.hpp"

namespace {

template <typename Function>
Function next(Function& cached, const char* name) {
    if (cached == nullptr) cached = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    return cached;
}

using Open = std::FILE* (*)(const char*, const char*);
using Close = int (*)(std::FILE*);
using Write = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
Open real_open = nullptr;
Close real_close = nullptr;
Write real_write = nullptr;

}  // namespace

extern "C" {

std::FILE* fopen(const char* path, const char* mode) {
    std::FILE* stream = next(real_open, "fopen")(path, mode);
    swathnote::worker::guard::opened(path, stream);
    return stream;
}

int fclose(std::FILE* stream) {
    swathnote::worker::guard::closing(stream);
    return next(real_close, "fclose")(stream);
}

std::size_t fwrite(const void* bytes, std::size_t size, std::size_t count, std::FILE* stream) {
    swathnote::worker::guard::writing(stream, size * count);
    return next(real_write, "fwrite")(bytes, size, count, stream);
}

}  // extern "C"
