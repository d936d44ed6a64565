#pragma once
// What the worker, the process that hands an untrusted file to the HDF4
// library, may spend, and how it is tied to the tool that started it. The
// tool reads the same figures to name the limit a damaged product ran into.

#include <sys/types.h>

namespace swathnote::platform {

// Seconds of CPU time. The library reads a product's structure, never its
// data: the worker's CPU on the bench's largest products (203 scans, up to
// 495 MB) is 10 to 20 ms, 0.6 s under callgrind, and 0.12 s on a product
// with an index of 65527 objects. At the limit the kernel sends SIGXCPU; a
// second later, at the hard limit, SIGKILL.
inline constexpr int kWorkerCpuSeconds = 10;
// MiB of data (the heap and private writable mappings, RLIMIT_DATA; in a
// build with AddressSanitizer, which maps its shadow memory as data, the
// bytes its allocator has handed out). On those products the worker needs
// at most 1.3 MiB of data; a file holding as many attribute bytes as HDF4
// allows, 3000 attributes of 65535 bytes (196 MB), needs 193 MiB.
inline constexpr int kWorkerDataMiB = 1024;

// Has the kernel kill this process when its parent ends, then tells
// whether that parent is still `tool`: a tool that ended before this
// process asked leaves it to init, and it must leave at once.
bool boundToParent(pid_t tool);

// Sets the limits above, and no core file, within the hard limits this
// process was given: a tighter limit of the user's stays.
void limitResources();

}  // namespace swathnote::platform
