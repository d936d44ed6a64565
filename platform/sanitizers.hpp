#pragma once
// SWATHNOTE_SANITIZED is defined in a build with AddressSanitizer (make
// test's second build, and the fuzz build), whose runtime a process keeps
// room for: its shadow memory, its reports and its leak check.

#if defined(__SANITIZE_ADDRESS__)
#define SWATHNOTE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWATHNOTE_SANITIZED 1
#endif
#endif
