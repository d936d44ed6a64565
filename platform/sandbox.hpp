#pragma once
// The worker's confinement: before the library reads a byte of the product,
// the process gives up every file but the product and the template
// directory (Landlock), and the system calls that would reach past them,
// to the network, other programs, other processes or the metadata of files
// (a seccomp filter). What is already open (its pipes, its standard
// output) stays. Each part holds where the kernel has it; on a kernel
// without one, the run goes on without it.

#include <string>

namespace swathnote::platform {

// The Landlock ABI whose rights the rules use: up to 6, which scopes signals
// and abstract sockets. ABI 7 adds only the logging of denials.
inline constexpr int kLandlockAbi = 6;

// What the confinement achieved on this kernel.
struct Confinement {
    int landlock = 0;       // the Landlock ABI the rules were made for; 0 without Landlock
    bool filtered = false;  // the system-call filter is in place
};

// Confines this process for the rest of its life: the file open as
// `product` may be read and written (the rule names the open file, so a
// file put at its path later is not reached), the files below `templates`
// (the current directory when it is empty) read; no other file may be opened, made or removed. Landlock rights above
// `landlock_abi` are not used (tests take it lower, as an older kernel is).
// Sets no_new_privs, which both parts need. A build with AddressSanitizer
// keeps what its runtime needs as well: its report directory, its own
// /proc/PID, its suppressions, the program files it symbolizes from, and
// ptrace, which its leak check stops the process's threads with.
Confinement confine(int product, const std::string& templates, int landlock_abi = kLandlockAbi);

}  // namespace swathnote::platform
