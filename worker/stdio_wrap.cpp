// The worker's stdio calls where HDF4 is linked into it: the program is
// linked with --wrap=fopen, --wrap=fclose and --wrap=fwrite, so every call
// its own code and the library make of them comes here first, and reaches
// the C library's through __real_. The C library's own calls inside itself
// are not seen, and write nothing of the product.

#include <cstdio>

#include "worker/write_guard.hpp"

extern "C" {

std::FILE* __real_fopen(const char* path, const char* mode);
int __real_fclose(std::FILE* stream);
std::size_t __real_fwrite(const void* bytes, std::size_t size, std::size_t count, std::FILE* stream);

std::FILE* __wrap_fopen(const char* path, const char* mode) {
    std::FILE* stream = __real_fopen(path, mode);
    swathnote::worker::guard::opened(path, stream);
    return stream;
}

int __wrap_fclose(std::FILE* stream) {
    swathnote::worker::guard::closing(stream);
    return __real_fclose(stream);
}

std::size_t __wrap_fwrite(const void* bytes, std::size_t size, std::size_t count, std::FILE* stream) {
    swathnote::worker::guard::writing(stream, size * count);
    return __real_fwrite(bytes, size, count, stream);
}

}  // extern "C"
