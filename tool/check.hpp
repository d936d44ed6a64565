#pragma once
// swathnote --check PRODUCT...: what each product needs, told without
// writing anything (no lock, journal or other file made, the product's
// bytes and times as they were), one line a product that begins with its
// path. The library's work runs in the worker, as for a conversion.

#include <cstdio>
#include <string>
#include <vector>

#include "product/profile.hpp"

namespace swathnote::tool {

// The exit code: the largest of the products' codes (0 converted, 1 needs a
// run or would be refused or is being converted, 2 not a product the tool
// converts); 1 with the usage when no product is named.
int check(const std::vector<std::string>& products, const product::TemplateDirectory& templates,
          const std::string& worker_program, std::FILE* out);

}  // namespace swathnote::tool
