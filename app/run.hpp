#pragma once

#include <cstdio>

#include "update/result.hpp"

namespace swathnote::app {

// The exit code of a run that reached the product.
int exitCode(update::Result result);

// The whole tool: one run on the product named by argv[1], reporting to
// `out`; returns the exit code.
int run(int argc, char** argv, std::FILE* out);

}  // namespace swathnote::app
