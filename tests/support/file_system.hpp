#pragma once
// Where the safety tests make their products, and what that file system
// does. The harness tests/filesystems/run_on.sh runs them on a file system it
// mounts, through two variables of the test run (never of the tool):
//   SWATHNOTE_TEST_ROOT    the directory the tests make their products in
//                          (default: the test temp dir);
//   SWATHNOTE_TEST_SAMPLE  which points the kill and fault sweeps try: "K"
//                          every K-th from the first, "K+S" every K-th from
//                          the S-th (default 1: every point).

#include <string>

namespace swathnote::testing {

// The name of the file system `path` lies on ("ext4", "xfs", "btrfs",
// "tmpfs", ...), from statfs(2).
std::string fileSystemOf(const std::string& path);

// The first point a sweep tries (from 1), every how many-th it tries, and
// a note of it for its figures: "every point", "every 8th point from the 3rd".
int sweepStart();
int sweepStride();
std::string strideNote();

// The facts of the file system under `directory` that tell one file from
// another, measured on files made there.
struct FileSystemFacts {
    std::string name;
    bool inode_reused = false;      // a file removed and created again got the same inode number
    bool generation = false;        // FS_IOC_GETVERSION answers
    std::string generation_error;   // why not, when it does not ("ENOTTY")
    unsigned long generation_value = 0;
    bool birth_time = false;        // statx(2) gives STATX_BTIME
    bool reflink = false;           // FICLONE shares a file's blocks with a copy
    std::string reflink_error;
};
FileSystemFacts measureFacts(const std::string& directory);

}  // namespace swathnote::testing
