#pragma once
// Runs the built tool as a separate process, as a processing chain runs it,
// and reads back what it printed.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace swathnote::testing {

struct ToolRun {
    int exit_code = -1;  // -1 when the tool did not exit normally
    int signal = 0;      // the signal that ended it, if any
    std::string output;  // standard output
    std::string errors;  // standard error
};

struct ToolOptions {
    std::string binary;              // the executable to start
    std::optional<std::string> argv0;  // what the tool sees as its own path (default: binary)
    std::string cwd;                 // working directory (default: the test's)
    bool as_nobody = false;          // drop to an unprivileged user first
    long file_size_limit = -1;       // RLIMIT_FSIZE in bytes; writes beyond it fail
    std::vector<std::pair<std::string, std::string>> environment;  // set for the run
};

ToolRun runTool(const ToolOptions& options, const std::vector<std::string>& args);

// A fresh, empty directory under the test temp dir, or under
// SWATHNOTE_TEST_ROOT where that is set (tests/support/file_system.hpp);
// every other user may enter and read it, so that a run as nobody reaches
// its files. It goes, with all in it, when the test that made it has passed:
// a test's copies of the programs and its products would otherwise fill the
// disk over one run of all the tests. A test that failed leaves it for a
// look, and says where it is.
class TempDir {
  public:
    explicit TempDir(const std::string& label);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Ends with a '/', so that a name can be appended.
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Removes path and all below it, staying on path's own file system: a file
// system a test left mounted below it is neither entered nor removed.
// False when something could not be removed.
bool removeTree(const std::string& path);

// Waits up to `seconds` for `condition`; whether it came.
bool within(double seconds, const std::function<bool()>& condition);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
void copyFile(const std::string& from, const std::string& to);

}  // namespace swathnote::testing
