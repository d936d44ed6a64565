#pragma once

#include <cstdio>

#include <string>
#include <vector>

#include "product/profile.hpp"
#include "update/result.hpp"

namespace swathnote::tool {

// The exit code of a run that reached the product.
int exitCode(update::Result result);

// The whole tool: a run on each product named from argv[1] on, or the
// option there (tool/options.hpp), reporting to `out`; returns the exit code.
int run(int argc, char** argv, std::FILE* out);

// convert() on each of `products` in turn, the banner printed already. With
// more than one, each product's lines end with one naming it and its code;
// the exit code is the largest of theirs (0 when all are 0). A run on one
// product prints and returns what convert() does.
int convertEach(const std::vector<std::string>& products, const product::TemplateDirectory& templates,
                const std::string& worker_program, std::FILE* out);

// One run on the product at `path`, with the templates of `templates` and
// the worker program at `worker_program`.
int convert(const std::string& path, const product::TemplateDirectory& templates, const std::string& worker_program,
            std::FILE* out);

}  // namespace swathnote::tool
