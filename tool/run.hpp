#pragma once

#include <cstdio>

#include <string>

#include "product/profile.hpp"
#include "update/result.hpp"

namespace swathnote::tool {

// The exit code of a run that reached the product.
int exitCode(update::Result result);

// The whole tool: one run on the product named by argv[1], or the option
// there (tool/options.hpp), reporting to `out`; returns the exit code.
int run(int argc, char** argv, std::FILE* out);

// One run on the product at `path`, with the templates of `templates` and
// the worker program at `worker_program`.
int convert(const std::string& path, const product::TemplateDirectory& templates, const std::string& worker_program,
            std::FILE* out);

}  // namespace swathnote::tool
