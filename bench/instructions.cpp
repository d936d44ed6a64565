/*
 * Runs a command under callgrind and adds up the totals from the files its processes leave in
 * `dir`.
 */
#include "bench/instructions.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "bench/timing.hpp"

namespace swathnote::bench {
namespace {

constexpr char kValgrind[] = "/usr/bin/valgrind";

}  // namespace

bool haveCallgrind() { return access(kValgrind, X_OK) == 0; }

long long instructions(const std::vector<std::string>& command, const std::string& dir,
                       const std::vector<std::string>& within) {
    // Files left by an earlier count would otherwise be added to this one's total.
    shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
    // %p puts the process id into each file's name, so that the traced children don't overwrite
    // one another's counts.
    std::vector<std::string> traced = {kValgrind, "--tool=callgrind", "--trace-children=yes", "--dump-before=*fork",
                                       "--callgrind-out-file=" + dir + "/cg.%p"};
    for (const std::string& pattern : within) traced.push_back("--toggle-collect=" + pattern);
    traced.insert(traced.end(), command.begin(), command.end());
    timed(traced);
    long long total = 0;
    if (DIR* listing = opendir(dir.c_str())) {
        while (dirent* entry = readdir(listing)) {
            if (std::string(entry->d_name).rfind("cg.", 0) != 0) continue;
            std::ifstream in(dir + "/" + entry->d_name);
            for (std::string line; std::getline(in, line);) {
                // The number starts after the nine characters of the prefix: "summary: 1200" adds
                // 1200.
                if (line.rfind("summary: ", 0) == 0) total += std::atoll(line.c_str() + 9);
            }
        }
        closedir(listing);
    }
    // Stays 0 when the directory can't be opened or holds no totals, so callers check before they
    // divide by it.
    return total;
}

}  // namespace swathnote::bench
