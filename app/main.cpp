#include <unistd.h>

#include <cstdio>

#include "app/run.hpp"
#include "platform/leak_check.hpp"

// Once the run's output is flushed the tool leaves by _exit: what it had
// open went with run()'s scope, and the exit handlers of the libraries it
// links (the HDF4 library's among them, never used in this process) have
// nothing of its own to close, while running them would touch memory the
// child shared.
int main(int argc, char** argv) {
    const int code = swathnote::app::run(argc, argv, stdout);
    std::fflush(stdout);
    swathnote::platform::checkLeaks();
    _exit(code);
}
