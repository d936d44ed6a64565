#pragma once
// LeakSanitizer checks a process as it exits, and a process that leaves by
// _exit, as the tool and its child do, skips the check. checkLeaks() runs it
// where it is called, in a build with AddressSanitizer (make test's second
// build); elsewhere it does nothing. A leak found ends the process there,
// with the sanitizer's exit code.

#if defined(__SANITIZE_ADDRESS__)
#define SWATHNOTE_CHECKS_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWATHNOTE_CHECKS_LEAKS 1
#endif
#endif

#ifdef SWATHNOTE_CHECKS_LEAKS
#include <sanitizer/lsan_interface.h>
#endif

namespace swathnote::platform {

inline void checkLeaks() {
#ifdef SWATHNOTE_CHECKS_LEAKS
    __lsan_do_leak_check();
#endif
}

}  // namespace swathnote::platform
