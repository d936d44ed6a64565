#include <unistd.h>

#include <cstdio>

#include "tool/run.hpp"
#include "platform/leak_check.hpp"

// Once the run's output is flushed the tool leaves by _exit: what it had
// open went with run()'s scope, and no exit handler has anything of its own
// left to close (in a sanitized build, the leak check runs first).
int main(int argc, char** argv) {
    const int code = swathnote::tool::run(argc, argv, stdout);
    std::fflush(stdout);
    swathnote::platform::checkLeaks();
    _exit(code);
}
