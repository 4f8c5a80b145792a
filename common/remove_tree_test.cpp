/*
 * Builds scratch trees with locked folders and symbolic links, removes them and checks that
 * nothing outside was touched. Permissions only matter to an ordinary user, so under root the
 * removal runs in a forked child that has given up its privileges and reports through its exit
 * status.
 */
#include "common/remove_tree.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/io.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed with its contents at the end.
struct Scratch {
    std::string path;
    Scratch() {
        std::string templ = temp_dir() + "/qv-rt-XXXXXX";
        path = ::mkdtemp(templ.data());
    }
    ~Scratch() {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void touch(const std::string& p) { std::ofstream(p) << "x"; }

// Root ignores permissions, so under root the removal runs in a child that
// has become an ordinary user owning the tree, the way a rootless run does.
bool remove_as_owner(const std::string& tree, std::string* err) {
    if (::geteuid() != 0) return remove_tree(tree, err);
    // Ownership is changed with lchown, which acts on a link itself and not on its target. The
    // parent folder is handed over too, because removing the tree's own entry needs write
    // permission there.
    for (const auto& e : fs::recursive_directory_iterator(tree))
        ::lchown(e.path().c_str(), 65534, 65534);
    ::lchown(tree.c_str(), 65534, 65534);
    ::chown(fs::path(tree).parent_path().c_str(), 65534, 65534);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Groups go before the user id: once that is dropped, the process may no longer change its
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        // _exit skips the exit handlers and buffered output the child copied from the test
        // program.
        _exit(remove_tree(tree) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child's message cannot cross the process boundary, so the raw wait status stands in:
    // exit code 1 (removal failed) shows as 256, code 2 (user not switched) as 512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) *err = "child status " + std::to_string(status);
    return err->empty();
}

TEST(RemoveTree, RemovesLockedFoldersButNeverFollowsLinks) {
    Scratch s;
    std::string keep = s.path + "/outside";
    fs::create_directories(keep);
    touch(keep + "/precious");

    std::string tree = s.path + "/tree";
    fs::create_directories(tree + "/work/work");        // like an overlay work dir
    fs::create_directories(tree + "/upper/ro/deeper");  // read-only folder with content
    touch(tree + "/upper/ro/file");
    touch(tree + "/upper/ro/deeper/file");
    // Following this link would delete the "precious" file checked at the end.
    fs::create_symlink(keep, tree + "/upper/link-to-outside");
    ::chmod((tree + "/upper/ro/deeper").c_str(), 0);
    ::chmod((tree + "/upper/ro").c_str(), 0555);
    ::chmod((tree + "/work/work").c_str(), 0);
    ::chmod(tree.c_str(), 0500);

    std::string err;
    EXPECT_TRUE(remove_as_owner(tree, &err)) << err;
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(keep + "/precious"));
}

TEST(RemoveTree, MissingPathFileAndLinkAtTheTop) {
    Scratch s;
    EXPECT_TRUE(remove_tree(s.path + "/missing"));

    touch(s.path + "/file");
    EXPECT_TRUE(remove_tree(s.path + "/file"));
    EXPECT_FALSE(fs::exists(s.path + "/file"));

    fs::create_directories(s.path + "/dir");
    touch(s.path + "/dir/inside");
    fs::create_symlink(s.path + "/dir", s.path + "/link");
    EXPECT_TRUE(remove_tree(s.path + "/link"));
    // symlink_status examines the link itself, so a leftover link would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.path + "/link")));
    EXPECT_TRUE(fs::exists(s.path + "/dir/inside"));
}

}  // namespace
}  // namespace qv
