#pragma once
// Instructions of a command and all its processes, counted by callgrind.

#include <string>
#include <vector>

namespace swathnote::bench {

// Whether callgrind is there to count with.
bool haveCallgrind();

// A forked child inherits its parent's counts; dumping before each fork
// makes every instruction count once. `dir` receives the counts' files and
// is emptied first.
long long instructions(const std::vector<std::string>& command, const std::string& dir);

}  // namespace swathnote::bench
