/*
 * Keeps one status line on standard error, each text replacing the last.
 */
#include "bench/progress.hpp"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace swathnote::bench {

Progress::Progress() : shown_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { clear(); }

void Progress::show(const char* format, ...) {
    if (!shown_) return;
    // Longer texts are cut to 159 characters by vsnprintf.
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Returns to column one and erases the old text first.
    std::fprintf(stderr, "\r\033[K%s", text);
    std::fflush(stderr);
}

void Progress::clear() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
}

}  // namespace swathnote::bench
