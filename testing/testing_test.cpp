// The shared helpers are what every program's tests stand on, so they get a
// few checks of their own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "testing/http_file_server.hpp"
#include "testing/pty_child.hpp"
#include "testing/run_binary.hpp"
#include "testing/scoped.hpp"
#include "testing/temp_project.hpp"
#include "testing/test_image.hpp"
#include "testing/wait.hpp"

namespace qv::testing {
namespace {

// The locked folder is the hard case: without root, a plain recursive delete cannot read it, so
// the test passes only if remove_tree() restores the permissions first.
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
    // root is a copy of the path, since p is already destroyed here.
    EXPECT_NE(::access(root.c_str(), F_OK), 0);
}

TEST(RunBin, CapturesStreamsStatusEnvironmentAndDirectory) {
    TempProject p;
    Invocation how;
    // One script covers everything: cat returns the input and needs its end to finish, echo writes
    // the variable to standard error, pwd shows the directory and exit sets the status.
    how.args = {"-c", "cat; echo \"$QV_T\" >&2; pwd; exit 5"};
    how.env = {{"QV_T", "set"}};
    how.cwd = p.path();
    how.input = "in\n";
    Outcome o = run_bin("/bin/sh", how);
    // The comparison relies on TempProject having resolved symbolic links in its path.
    EXPECT_EQ(o.out, "in\n" + p.path() + "\n");
    EXPECT_EQ(o.err, "set\n");
    EXPECT_EQ(o.status, 5);
}

TEST(RunBin, TimesOut) {
    Invocation how;
    how.args = {"30"};
    // Far below the 30 seconds of sleep, so only the timeout can end the run.
    how.timeout_ms = 100;
    Outcome o = run_bin("/bin/sleep", how);
    EXPECT_TRUE(o.timed_out);
}

TEST(Runner, SharedSurroundingsWithTheRunsOwnOnTop) {
    TempProject p;
    Runner sh;
    sh.program = "/bin/sh";
    sh.cwd = p.path();
    sh.env = {{"QV_A", "shared"}, {"QV_B", "shared"}, {"HOME", std::nullopt}};
    // QV_A comes from the shared set, QV_B from the run's own, and HOME is removed. ${HOME-unset}
    // prints "unset" only for a variable that does not exist; an empty one would print nothing.
    Outcome o = sh.run({"-c", "echo \"$QV_A $QV_B ${HOME-unset}\"; pwd"}, {.env = {{"QV_B", "own"}}});
    EXPECT_EQ(o.out, "shared own unset\n" + p.path() + "\n");
    EXPECT_EQ(o.status, 0);

    // In the background: output is collected until the test has what it
    // waits for; a signal ends it.
    BackgroundRun bg = sh.start({"-c", "echo ready >&2; echo \"$QV_A\"; exec sleep 60"}, {{"QV_A", "bg"}});
    EXPECT_TRUE(bg.read_until("ready"));
    // "bg" goes to standard output, so the stream is named here, unlike for "ready", which the
    // script sends to standard error.
    EXPECT_TRUE(bg.read_until("bg\n", 1, std::chrono::seconds(20), BackgroundRun::Stream::out));
    // exec replaced the shell with sleep, so the signal meets sleep directly; the status is 128 +
    // 15 = 143.
    EXPECT_EQ(bg.stop(SIGTERM), 128 + SIGTERM);
}

TEST(Wait, UntilAndFreePort) {
    int n = 0;
    // True only on the third call, which proves that the condition is tried again after a failure.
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
    // stty prints rows before columns and runs before "tty" is echoed, so its line has already
    // been collected.
    EXPECT_NE(c->output().find("30 100"), std::string::npos);
    // Enter sends a carriage return; the terminal turns it into the newline that ends read.
    c->write("abc\r");
    // The terminal may echo the typed "abc" as well, so the test looks for the prefix that only
    // the script adds.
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
        // Writing to descriptor 2 directly shows that the capture works below stdio. The fprintf
        // text comes first because stderr is not buffered.
        ASSERT_EQ(::write(2, "raw\n", 4), 4);
        EXPECT_EQ(err.text(), "to the capture\nraw\n");
    }
    // Holds as long as the variable was not set before the test, since the old state is what comes
    // back.
    EXPECT_EQ(std::getenv("QV_SCOPED_T"), nullptr);
    EXPECT_EQ(std::filesystem::current_path().string(), before);
}

TEST(HttpFileServer, ServesFilesOfItsFolderOnlyToCurl) {
    TempProject p;
    // The length counts 3 + 1 + 5 = 9 bytes; without it the string would stop at the zero byte and
    // hold only "tar".
    p.write("www/images/a.tar", std::string("tar\0bytes", 9));
    p.write("www/index.html", "<a href=\"images/a.tar\">a</a>");
    // Lies beside www, not in it, as the target of the "/../" case.
    p.write("secret.txt", "outside");
    HttpFileServer server(p / "www");
    struct Case {
        std::vector<std::string> curl;  // extra curl arguments
        std::string path;
        std::string expect;  // body, or the status code with -w
    };
    // %61 decodes to "a" and the query is ignored, so the second case gets the same file.
    // --path-as-is stops curl from removing "/../" before sending. With -w the body goes to
    // /dev/null and only the status code is compared; -I sends a HEAD request.
    const Case cases[] = {
        {{}, "/images/a.tar", std::string("tar\0bytes", 9)},
        {{}, "/images/%61.tar?x=1", std::string("tar\0bytes", 9)},
        {{"-o", "/dev/null", "-w", "%{http_code}"}, "/images/missing.tar", "404"},
        {{"-o", "/dev/null", "-w", "%{http_code}"}, "/images", "404"},  // a folder without index.html
        {{}, "/", "<a href=\"images/a.tar\">a</a>"},
        {{"-o", "/dev/null", "-w", "%{http_code}", "--path-as-is"}, "/../secret.txt", "404"},
        {{"-o", "/dev/null", "-w", "%{http_code}", "-X", "POST"}, "/images/a.tar", "405"},
        {{"-I", "-o", "/dev/null", "-w", "%{http_code}"}, "/images/a.tar", "200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> argv{"curl", "-sS"};
        argv.insert(argv.end(), c.curl.begin(), c.curl.end());
        argv.push_back(server.url(c.path));
        ExitStatus st;
        auto out = command_output(argv, &st);
        ASSERT_TRUE(out.has_value());
        // Without -f curl exits with 0 even for a 404 or 405, so a nonzero code means that the
        // transfer itself failed.
        EXPECT_EQ(st.code(), 0);
        EXPECT_EQ(*out, c.expect);
    }
    auto seen = server.requests();
    // One logged request per case, refused ones included.
    ASSERT_EQ(seen.size(), std::size(cases));
    EXPECT_EQ(seen[0], "GET /images/a.tar HTTP/1.1");
}

TEST(TestImage, BuildsABusyboxRootWithExtras) {
    TempProject p;
    p.write("extra.txt", "extra");
    TestImageOptions opts;
    opts.entrypoint = "#!/bin/sh\nexec \"$@\"\n";
    opts.add = {{p / "extra.txt", "opt/extra.txt"}};
    // The target does not exist, so the entry can appear only if the link itself is packed and not
    // followed.
    opts.links = {{"/nowhere", "etc/dangling"}};
    build_test_image(p / "img.tar", opts);
    Invocation how;
    how.args = {"tvf", p / "img.tar"};
    Outcome o = run_bin("/bin/tar", how);
    ASSERT_EQ(o.status, 0) << o.err;
    // tar's verbose listing shows a symbolic link as "name -> target", which lets one substring
    // check both.
    for (const char* member : {"./bin/busybox", "./bin/sh -> /bin/busybox", "./etc/passwd",
                               "./usr/local/bin/quelvane-entrypoint", "./opt/extra.txt", "./etc/dangling -> /nowhere"})
        EXPECT_NE(o.out.find(member), std::string::npos) << member;
    // Owner and group appear as numeric ids: at least one entry belongs to uid 0 and gid 0.
    EXPECT_NE(o.out.find(" 0/0 "), std::string::npos);
}

}  // namespace
}  // namespace qv::testing
