#pragma once
// LeakSanitizer checks a process as it exits, and a process that leaves by
// _exit, as the tool and its child do, skips the check. checkLeaks() runs it
// where it is called, in a build with AddressSanitizer (make test's second
// build); elsewhere it does nothing. A leak found ends the process there,
// with the sanitizer's exit code.

#include "platform/sanitizers.hpp"

#ifdef SWATHNOTE_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

namespace swathnote::platform {

inline void checkLeaks() {
#ifdef SWATHNOTE_SANITIZED
    __lsan_do_leak_check();
#endif
}

}  // namespace swathnote::platform
