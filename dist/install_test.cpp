// `cmake --install` into a fresh prefix: exactly the suite's files land where
// man, bash-completion, zsh, fish and systemd look, they work from there, and
// removing what the install manifest lists leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"

namespace {

using namespace qv::testing;
namespace fs = std::filesystem;

const char* const kPrograms[] = {"quelvane-host", "quelvane-compact", "quelvane-unshare", "quelvane-sdk",
                                 "quelvane-tmux", "quelvane-mcp",     "quelvane-imessage"};

std::set<std::string> expected_files() {
    std::set<std::string> files = {
        "share/zsh/vendor-completions/_quelvane",
        "lib/systemd/user/quelvane-host@.service",
        "lib/systemd/user/quelvane-imessage-listen@.service",
        "share/doc/quelvane/README.md",
        "share/doc/quelvane/copyright",
        "share/doc/quelvane/changelog.gz",
    };
    for (const std::string p : kPrograms) {
        files.insert("bin/" + p);
        files.insert("share/man/man1/" + p + ".1.gz");
        files.insert("share/bash-completion/completions/" + p);
        files.insert("share/fish/vendor_completions.d/" + p + ".fish");
    }
    return files;
}

std::set<std::string> files_below(const std::string& root) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) files.insert(fs::relative(e.path(), root).string());
    return files;
}

class Install : public ::testing::Test {
  protected:
    TempProject dir;
    std::string prefix = dir / "prefix";

    void SetUp() override {
        Invocation how;
        how.args = {"--install", QV_TEST_BINARY_DIR, "--prefix", prefix};
        how.timeout_ms = 300000;
        Outcome o = run_bin("/usr/bin/cmake", how);
        ASSERT_EQ(o.status, 0) << o.out << o.err;
    }
};

// One test: the install manifest of the build folder is shared by every install.
TEST_F(Install, PutsExactlyTheSuiteInPlaceWhereToolsFindItAndRemovesCleanly) {
    EXPECT_EQ(files_below(prefix), expected_files());

    // The units name the programs where this install put them.
    std::ifstream unit(prefix + "/lib/systemd/user/quelvane-host@.service");
    std::string text((std::istreambuf_iterator<char>(unit)), {});
    EXPECT_TRUE(contains(text, "ExecStart=" + prefix + "/bin/quelvane-host serve\n")) << text;
    EXPECT_TRUE(contains(text, "Type=notify\n"));
    EXPECT_TRUE(contains(text, "WorkingDirectory=%f\n"));

    for (const std::string program : kPrograms) {
        SCOPED_TRACE(program);
        Invocation man;
        man.args = {program};
        man.env = {{"MANPATH", prefix + "/share/man"}, {"MANPAGER", "cat"}, {"MANWIDTH", "80"}};
        Outcome page = run_bin("/usr/bin/man", man);
        EXPECT_EQ(page.status, 0) << page.err;
        EXPECT_TRUE(contains(page.out, "SYNOPSIS"));

        // bash-completion's own loader, looking in the prefix's share folder.
        Invocation bash;
        bash.args = {"--norc", "--noprofile", "-c",
                     "source /usr/share/bash-completion/bash_completion && __load_completion \"$0\" && "
                     "complete -p \"$0\"",
                     program};
        bash.env = {{"XDG_DATA_DIRS", prefix + "/share"}, {"BASH_COMPLETION_USER_DIR", dir / "none"}};
        Outcome loaded = run_bin("/bin/bash", bash);
        EXPECT_EQ(loaded.status, 0) << loaded.err;
        EXPECT_TRUE(contains(loaded.out, " " + program + "\n")) << loaded.out;
    }

    // Every file the manifest lists goes; no file of the suite stays.
    std::ifstream manifest(std::string(QV_TEST_BINARY_DIR) + "/install_manifest.txt");
    for (std::string path; std::getline(manifest, path);)
        if (path.rfind(prefix + "/", 0) == 0) fs::remove(path);
    EXPECT_EQ(files_below(prefix), std::set<std::string>{});
}

}  // namespace
