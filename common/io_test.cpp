/*
 * Checks the file helpers against a real file system, in a fresh folder under /tmp for each test
 * of the fixture. Counting the folder's entries afterwards shows whether a temporary file was left
 * behind, on success as well as on failure. Cases that depend on permissions allow for a run as
 * root, which those permissions do not stop. Failing calls are often checked through errno as well
 * as through their result.
 */
#include "common/io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "testing/scoped.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// umask() tells the old value only by setting a new one, so the mask is 0 for a moment and then
// put back.
mode_t current_umask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

class IoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/qv-io-test-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    // A test may have left the folder without write permission, and then its entries could not be
    // removed.
    void TearDown() override {
        ::chmod(dir_.c_str(), 0755);
        fs::remove_all(dir_);
    }
    // Hidden names count too, so a leftover ".conf.txt.tmp-" file would show.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    std::string dir_;
};

TEST_F(IoTest, AtomicWriteReplacesAndKeepsMode) {
    std::string path = dir_ + "/conf.txt";
    std::string err;
    ASSERT_TRUE(write_file_atomic(path, "old\n", &err)) << err;
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // The call's default mode is 0644, so 0600 afterwards has to come from the old file.
    ASSERT_TRUE(write_file_atomic(path, "new\n", &err)) << err;
    EXPECT_EQ(read_file(path).value_or(""), "new\n");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(entries(), 1u);  // no temporary file left behind
}

TEST_F(IoTest, AtomicWriteFailureLeavesTheOldFileWhole) {
    std::string path = dir_ + "/conf.txt";
    ASSERT_TRUE(write_file_atomic(path, "precious\n", nullptr));
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
    // The write runs in a child that is not root (root ignores the folder's
    // permissions); it reports through its exit code.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The exit codes tell the cases apart: 10 when root could not be dropped, 11 when the
        // write succeeded after all, 12 when it failed at another step. _exit leaves without
        // running the exit handlers and stdio flushes the child inherited from the test program.
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) _exit(10);
        std::string err;
        if (write_file_atomic(path, "lost?", &err)) _exit(11);
        _exit(err.find("create temporary file") != std::string::npos ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(path).value_or(""), "precious\n");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(IoTest, AtomicWriteIntoAMissingFolderFails) {
    std::string err;
    // Cleared so that an ENOENT left from an earlier call cannot pass the check.
    errno = 0;
    EXPECT_FALSE(write_file_atomic(dir_ + "/missing/conf.txt", "x", &err));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(err.empty());
    // A folder in the target's place fails at the rename, after the
    // temporary file was made and removed again.
    ASSERT_EQ(::mkdir((dir_ + "/taken").c_str(), 0755), 0);
    errno = 0;
    EXPECT_FALSE(write_file_atomic(dir_ + "/taken", "x", &err));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(IoTest, TempFileIsRemovedUnlessCommitted) {
    std::string path;
    {
        TempFile t(dir_, "x-");
        ASSERT_TRUE(t.valid());
        path = t.path();
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
    {
        TempFile t(dir_, "y-");
        ASSERT_TRUE(write_all(t.fd(), "data"));
        ASSERT_TRUE(t.commit_to(dir_ + "/final"));
    }
    EXPECT_EQ(read_file(dir_ + "/final").value_or(""), "data");
    {
        TempFile t(dir_, "img-", ".jpg");
        ASSERT_TRUE(t.valid());
        EXPECT_TRUE(t.path().starts_with(dir_ + "/img-"));
        EXPECT_TRUE(t.path().ends_with(".jpg"));
        EXPECT_EQ(t.path().size(), (dir_ + "/img-XXXXXX.jpg").size());
    }
    TempFile bad(dir_ + "/missing", "z-");
    EXPECT_FALSE(bad.valid());
    EXPECT_EQ(bad.err_no(), ENOENT);
}

TEST_F(IoTest, ReadFileOfMissingFileIsNone) { EXPECT_FALSE(read_file(dir_ + "/nope").has_value()); }

TEST_F(IoTest, MakeDirsCreatesParentsWithTheMode) {
    std::string deep = dir_ + "/a/b//c";
    ASSERT_TRUE(make_dirs(deep, 0750));
    ASSERT_TRUE(make_dirs(deep));  // an existing folder is fine
    struct stat st{};
    ASSERT_EQ(::stat((dir_ + "/a/b").c_str(), &st), 0);
    // mkdir takes the umask's bits away: with a umask of 077 the expected mode is 0700.
    EXPECT_EQ(st.st_mode & 0777, 0750u & ~current_umask());

    ASSERT_TRUE(write_file_atomic(dir_ + "/file", "x", nullptr));
    EXPECT_FALSE(make_dirs(dir_ + "/file"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(make_dirs(dir_ + "/file/below"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(make_dirs(""));

    // The reason is the mkdir that failed first, not the missing parent that
    // follows from it: a folder without write permission (or, for root, a
    // file system that takes no folders).
    std::string locked = dir_ + "/locked";
    ASSERT_TRUE(make_dirs(locked, 0555));
    std::string below = ::geteuid() == 0 ? "/sys/qv-io-test/a" : locked + "/a/b";
    EXPECT_FALSE(make_dirs(below));
    // In a run without root, mkdir of "a" fails with EACCES and "a/b" then with ENOENT; the first
    // is what errno must hold.
    EXPECT_NE(errno, ENOENT) << std::strerror(errno);
}

TEST(TempDirTest, FollowsTmpdir) {
    {
        testing::ScopedEnv tmpdir("TMPDIR", "/var/tmp");
        EXPECT_EQ(temp_dir(), "/var/tmp");
    }
    testing::ScopedEnv tmpdir("TMPDIR", "");
    EXPECT_EQ(temp_dir(), "/tmp");
}

}  // namespace
}  // namespace qv
