// The shared helpers are what every program's tests stand on, so they get a
// few checks of their own.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "http_server.hpp"
#include "pty_child.hpp"
#include "run_binary.hpp"
#include "temp_project.hpp"
#include "test_image.hpp"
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

TEST(HttpServer, ServesFilesIndexPagesAndHeadersToCurl) {
    TempProject p;
    p.write("srv/a.bin", std::string(1500, 'x'));
    p.write("srv/index.html", "<a href=\"a.bin\">a</a>");
    HttpServer server(p / "srv");
    struct {
        std::vector<std::string> curl_args;
        std::string expected_out;
    } cases[] = {
        {{"-fsS", server.url("/a.bin")}, std::string(1500, 'x')},
        {{"-fsS", server.url("/")}, "<a href=\"a.bin\">a</a>"},
        {{"-sI", server.url("/a.bin")}, "Content-Length: 1500\r\n"},
        {{"-s", "-o", "/dev/null", "-w", "%{http_code}", server.url("/missing.tar")}, "404"},
        {{"-s", "-o", "/dev/null", "-w", "%{http_code}", server.url("/../etc/passwd")}, "404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.curl_args.back());
        Invocation how;
        how.args = c.curl_args;
        Outcome o = run_bin("/usr/bin/curl", how);
        EXPECT_NE(o.out.find(c.expected_out), std::string::npos) << o.out << o.err;
    }
    auto reqs = server.requests();
    ASSERT_GE(reqs.size(), 3u);
    EXPECT_EQ(reqs[0], "GET /a.bin");
    EXPECT_EQ(reqs[2], "HEAD /a.bin");
}

TEST(TestImage, BuildsABusyboxRootWithExtras) {
    TempProject p;
    p.write("extra.txt", "extra");
    TestImageOptions opts;
    opts.entrypoint = "#!/bin/sh\nexec \"$@\"\n";
    opts.add = {{p / "extra.txt", "opt/extra.txt"}};
    opts.links = {{"/nowhere", "etc/dangling"}};
    build_test_image(p / "img.tar", opts);
    Invocation how;
    how.args = {"tvf", p / "img.tar"};
    Outcome o = run_bin("/bin/tar", how);
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* member : {"./bin/busybox", "./bin/sh -> /bin/busybox", "./etc/passwd",
                               "./usr/local/bin/quelvane-entrypoint", "./opt/extra.txt", "./etc/dangling -> /nowhere"})
        EXPECT_NE(o.out.find(member), std::string::npos) << member;
    EXPECT_NE(o.out.find(" 0/0 "), std::string::npos);
}

}  // namespace
}  // namespace qv::testing
