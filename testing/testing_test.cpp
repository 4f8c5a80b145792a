// The shared helpers are what every program's tests stand on, so they get a
// few checks of their own.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "pty_child.hpp"
#include "run_binary.hpp"
#include "scoped.hpp"
#include "temp_project.hpp"
#include "wait.hpp"

namespace qv::testing {
namespace {

TEST(TempProject, CreatesAndRemovesItsTree) {
    std::string root;
    {
        TempProject p;
        root = p.path();
        p.write("a/b/c.txt", "hi");
        EXPECT_EQ(p.read("a/b/c.txt"), "hi");
        p.mkdir("locked/inner");
        ::chmod((p / "locked").c_str(), 0);  // like an overlay's work folder
    }
    EXPECT_NE(::access(root.c_str(), F_OK), 0);
}

TEST(RunBin, CapturesStreamsStatusEnvironmentAndDirectory) {
    TempProject p;
    Invocation how;
    how.args = {"-c", "cat; echo \"$QV_T\" >&2; pwd; exit 5"};
    how.env = {{"QV_T", "set"}};
    how.cwd = p.path();
    how.input = "in\n";
    Outcome o = run_bin("/bin/sh", how);
    EXPECT_EQ(o.out, "in\n" + p.path() + "\n");
    EXPECT_EQ(o.err, "set\n");
    EXPECT_EQ(o.status, 5);
}

TEST(RunBin, TimesOut) {
    Invocation how;
    how.args = {"30"};
    how.timeout_ms = 100;
    Outcome o = run_bin("/bin/sleep", how);
    EXPECT_TRUE(o.timed_out);
}

TEST(Wait, UntilAndFreePort) {
    int n = 0;
    EXPECT_TRUE(wait_until([&] { return ++n == 3; }));
    EXPECT_FALSE(wait_until([] { return false; }, std::chrono::milliseconds(30)));
    int port = free_loopback_port();
    EXPECT_GT(port, 0);
}

TEST(PtyChild, ChildSeesATerminalAndItsSize) {
    auto c = PtyChild::start({"/bin/sh", "-c", "stty size; test -t 0 && echo tty; read x; echo got-$x"},
                             PtyOptions{{}, {}, 30, 100});
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->read_until("tty"));
    EXPECT_NE(c->output().find("30 100"), std::string::npos);
    c->write("abc\r");
    ASSERT_TRUE(c->read_until("got-abc"));
    auto st = c->wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code(), 0);
}

TEST(Scoped, EnvironmentDirectoryAndStandardErrorComeBack) {
    TempProject p;
    std::string before = std::filesystem::current_path().string();
    {
        ScopedEnv set("QV_SCOPED_T", "1");
        ScopedEnv gone("QV_SCOPED_T2", std::nullopt);
        ScopedCwd cwd(p.path());
        EXPECT_STREQ(std::getenv("QV_SCOPED_T"), "1");
        EXPECT_EQ(std::filesystem::current_path().string(), p.path());
        StderrCapture err;
        std::fprintf(stderr, "to the capture\n");
        ASSERT_EQ(::write(2, "raw\n", 4), 4);
        EXPECT_EQ(err.text(), "to the capture\nraw\n");
    }
    EXPECT_EQ(std::getenv("QV_SCOPED_T"), nullptr);
    EXPECT_EQ(std::filesystem::current_path().string(), before);
}

}  // namespace
}  // namespace qv::testing
