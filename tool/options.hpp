#pragma once
// The options the tool takes in place of a product, as its first argument:
// --help and --version here; --check in tool/check.hpp; "--" ends them.

#include <cstdio>
#include <string>

#include "product/profile.hpp"

namespace swathnote::tool {

inline constexpr char kHelp[] = "--help";
inline constexpr char kVersion[] = "--version";
inline constexpr char kCheck[] = "--check";
inline constexpr char kEndOfOptions[] = "--";

// The name the tool answers under: swathnote-aqua for Aqua's template set,
// swathnote for any other.
std::string commandName(const product::TemplateDirectory& templates);

// The usage under that name and the options (the banner is printed
// already); exit code 0.
int help(const std::string& name, std::FILE* out);

// The build's word, and whether the worker program at `worker` is of the
// same build, of another, missing or not runnable; exit code 0 only for the
// same build.
int version(const std::string& name, const std::string& worker, std::FILE* out);

}  // namespace swathnote::tool
