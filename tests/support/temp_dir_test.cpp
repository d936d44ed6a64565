// A test's directory goes when the test passes and stays when it fails; the
// removal never leaves the directory's own file system.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/tool/tool_test.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace swathnote::testing {
namespace {

// lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
// existing.
bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The two runs below, each in a program of its own: they are started by
// TempDirTest with the name of a file to write their directory's path to.
class ChildRun : public ToolTest {
  protected:
    // The path is written before the tool runs, so the parent test can find the directory even if
    // that run goes wrong.
    void recordDir() {
        const char* record = std::getenv("SWATHNOTE_TEMP_DIR_RECORD");
        ASSERT_NE(record, nullptr);
        writeFile(record, dir());
        ASSERT_EQ(run(writeProduct(fixture::kMod021km)).exit_code, 0);
    }
};

// The DISABLED_ prefix keeps this test and the next out of an ordinary run; the parent asks for
// them by name.
TEST_F(ChildRun, DISABLED_passes) { recordDir(); }

TEST_F(ChildRun, DISABLED_fails) {
    recordDir();
    ADD_FAILURE() << "failing on purpose";
}

TEST(TempDirTest, a_passing_test_leaves_nothing_and_a_failing_one_leaves_its_files_and_says_where) {
    const TempDir scratch("temp_dir");
    struct Case {
        const char* test;
        bool passes;
    };
    for (const Case& c : {Case{"ChildRun.DISABLED_passes", true}, Case{"ChildRun.DISABLED_fails", false}}) {
        SCOPED_TRACE(c.test);
        // The record lies in the parent's own directory, because a passing child's directory is
        // gone once the child has ended.
        const std::string record = scratch.path() + c.test;
        ToolOptions how;
        // The link is resolved in the forked copy of this process, so execv starts this same test
        // program again.
        how.binary = "/proc/self/exe";
        how.environment = {{"SWATHNOTE_TEMP_DIR_RECORD", record}};
        const ToolRun child =
            runTool(how, {"--gtest_also_run_disabled_tests", std::string("--gtest_filter=") + c.test});
        EXPECT_EQ(child.exit_code, c.passes ? 0 : 1) << child.output << child.errors;
        const std::string dir = readFile(record);
        ASSERT_FALSE(dir.empty());
        EXPECT_EQ(exists(dir), !c.passes);
        EXPECT_EQ(child.errors.find("its files are left in " + dir) != std::string::npos, !c.passes)
            << child.errors;
        if (!c.passes) {
            EXPECT_TRUE(exists(dir + "product.hdf"));
        }
        // Clears what the failing child left behind; after the passing one there is nothing to
        // remove.
        removeTree(dir);
    }
}

TEST(TempDirTest, removal_takes_links_not_what_they_name_and_stops_at_a_mounted_file_system) {
    const TempDir outside("temp_dir_outside");
    writeFile(outside.path() + "kept", "kept");

    std::string tree;
    {
        // The inner scope runs the destructor, and with it removeTree, before the checks below.
        const TempDir inner("temp_dir_tree");
        tree = inner.path();
        ASSERT_EQ(mkdir((tree + "a").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tree + "a/b").c_str(), 0755), 0);
        writeFile(tree + "a/b/file", "x");
        // A walk that followed this link would reach the outside directory and delete "kept"
        // there.
        ASSERT_EQ(symlink(outside.path().c_str(), (tree + "a/to_dir").c_str()), 0);
        ASSERT_EQ(symlink((outside.path() + "kept").c_str(), (tree + "a/b/to_file").c_str()), 0);
        ASSERT_EQ(chmod((tree + "a/b").c_str(), 0500), 0);
    }
    EXPECT_FALSE(exists(tree));
    EXPECT_EQ(readFile(outside.path() + "kept"), "kept");

    const std::string mounted = outside.path() + "tree/mounted/";
    ASSERT_EQ(mkdir((outside.path() + "tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
    // Mounting needs privileges. A skip is not a failure, so the outside directory is still
    // removed.
    if (mount("swathnote-test", mounted.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    {
        // Unmounts at the end of the block, also when writeFile throws. The last removeTree
        // depends on it: a directory with something mounted on it cannot be removed.
        struct Unmount {
            const std::string& at;
            ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
        } unmount{mounted};
        writeFile(mounted + "on_the_other_file_system", "x");
        EXPECT_FALSE(removeTree(outside.path() + "tree"));
        EXPECT_TRUE(exists(mounted + "on_the_other_file_system"));
    }
    // With the mount gone, "mounted" is again an empty directory on the same file system, so the
    // whole tree goes.
    EXPECT_TRUE(removeTree(outside.path() + "tree"));
}

}  // namespace
}  // namespace swathnote::testing
