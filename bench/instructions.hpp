#pragma once
// Instructions of a command and all its processes, counted by callgrind.

#include <string>
#include <vector>

namespace swathnote::bench {

// Whether callgrind is there to count with.
bool haveCallgrind();

// A forked child inherits its parent's counts; dumping before each fork
// makes every instruction count once. `dir` receives the counts' files and
// is emptied first. With `within` (callgrind's --toggle-collect patterns),
// only the instructions inside those functions and what they call count.
long long instructions(const std::vector<std::string>& command, const std::string& dir,
                       const std::vector<std::string>& within = {});

}  // namespace swathnote::bench
