// A real distribution end to end: the Debian test image (minbase bookworm)
// as root and as a user with a subordinate id range. apt reaches Debian's
// archive through the host's network.
// clang-format off
#include "testing/unshare_fixture.hpp"
// clang-format on

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <chrono>

#include "common/io.hpp"
#include "common/process.hpp"
#include "testing/pty_child.hpp"
#include "testing/wait.hpp"

namespace unshare::e2e {
namespace {

using namespace std::chrono_literals;

// A run in the background; its output is not looked at.
qv::Child start(const Debian& d, const std::vector<std::string>& argv) {
    qv::SpawnOptions so;
    so.in = qv::Stdio::null();
    so.out = qv::Stdio::null();
    so.err = qv::Stdio::null();
    so.new_session = true;
    so.cwd = d.p.path();
    so.env = d.environment();
    auto c = qv::spawn(argv, so);
    if (!c) ADD_FAILURE() << "cannot start " << argv[0];
    return c ? std::move(*c) : qv::Child();
}

std::optional<qv::ExitStatus> wait_for(qv::Child& c, std::chrono::milliseconds timeout) {
    std::optional<qv::ExitStatus> st;
    qv::testing::wait_until([&] { return (st = c.poll()).has_value(); }, timeout);
    return st;
}

class DebianImage : public ::testing::TestWithParam<bool> {};

TEST_P(DebianImage, AptInstallsAPackageAndPsSeesTheContainer) {
    Debian d;
    if (!d.setup(GetParam())) return;
    // apt switches to its own user for downloads: that needs the full range.
    Outcome o =
        d.run_image({"apt-get update -qq && stat -c %U /var/lib/apt/lists/partial && "
                     "apt-get install -y -qq procps >/dev/null 2>&1 && ps -eo pid,user,args"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto lines = qv::split(o.out, '\n');
    ASSERT_GE(lines.size(), 5u) << o.out;
    EXPECT_EQ(lines[0], "_apt");
    // The runtime's init is process 1, the command's shell process 2.
    EXPECT_TRUE(qv::starts_with(lines[2], "      1 root ")) << o.out;
    EXPECT_TRUE(qv::starts_with(lines[3], "      2 root     sh -c apt-get update")) << o.out;
}

TEST_P(DebianImage, InteractiveRunHasATerminalOfItsOwn) {
    Debian d;
    if (!d.setup(GetParam())) return;
    qv::testing::PtyOptions po;
    po.rows = 30;
    po.cols = 100;
    auto pty = d.on_terminal(d.on_image({}), po);
    ASSERT_TRUE(pty);
    ASSERT_TRUE(pty->read_until("# ", 120s)) << pty->output();
    // (The marker is computed, so the echo of the typed line does not hold it.)
    pty->write("tty; stty size; [ /dev/console -ef \"$(tty)\" ] && echo console-$((6*7))\n");
    EXPECT_TRUE(pty->read_until("console-42\r\n", 60s)) << pty->output();
    EXPECT_TRUE(contains(pty->output(), "/dev/pts/0\r\n30 100\r\n")) << pty->output();
    // A new window size reaches the container (SIGWINCH).
    pty->clear_output();
    ASSERT_TRUE(pty->resize(40, 120));
    ASSERT_TRUE(qv::testing::wait_until(
        [&] {
            pty->write("stty size\n");
            return pty->read_until("40 120\r\n", 2s);
        },
        60s))
        << pty->output();
    pty->write("exit 7\n");
    auto st = pty->wait(60s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->shell_code(), 7);
}

TEST_P(DebianImage, NothingInsidePushesKeysIntoTheCallersTerminal) {
    Debian d;
    if (!d.setup(GetParam())) return;
    int m = -1, s = -1;
    ASSERT_EQ(::openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    qv::UniqueFd master(m), slave(s);
    // The caller's terminal is the run's controlling terminal and its
    // standard input; the output goes to a pipe, so the run is not
    // interactive.
    qv::SpawnOptions so;
    so.controlling_tty = slave.get();
    so.out = qv::Stdio::pipe();
    so.err = qv::Stdio::pipe();
    so.env = d.environment();
    so.cwd = d.p.path();
    // TIOCSTI with a key on standard input (the caller's terminal), then
    // through /dev/tty.
    std::string inject =
        "my $c = 'x'; ioctl(STDIN, 0x5412, $c) ? print \"injected\\n\" : print \"denied: $!\\n\"; "
        "if (open(my $t, '+<', '/dev/tty')) { ioctl($t, 0x5412, $c) ? print \"injected tty\\n\" : print "
        "\"denied tty\\n\" } "
        "else { print \"no tty: $!\\n\" }";
    qv::RunResult r;
    ASSERT_TRUE(qv::run(d.argv(d.on_image({"perl", "-e", inject})), so, {}, &r, nullptr, 300000));
    EXPECT_EQ(r.status.shell_code(), 0) << r.err;
    EXPECT_EQ(r.out, "denied: Operation not permitted\nno tty: No such device or address\n") << r.err;
    // Nothing is waiting in the terminal's input for the caller's shell.
    int pending = -1;
    ASSERT_EQ(::ioctl(slave.get(), FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 0);
}

TEST_P(DebianImage, SigtermReachesTheCommandsOwnHandler) {
    Debian d;
    if (!d.setup(GetParam())) return;
    std::string ws = d.folder("ws");
    struct {
        std::vector<std::string> command;
        bool handler;
    } cases[] = {
        {{"bash", "-c",
          "trap 'echo bye > /workspace/bye; exit 0' TERM; touch /workspace/started; sleep 100 & wait"},
         true},
        {{"sh", "-c", "touch /workspace/started; exec sleep 100"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command[2]);
        fs::remove(ws + "/started");
        fs::remove(ws + "/bye");
        qv::Child run = start(d, d.argv(d.on_image(c.command, {"--bind", ws})));
        ASSERT_TRUE(qv::testing::wait_until([&] { return fs::exists(ws + "/started"); }, 120s));
        run.kill(SIGTERM);
        auto st = wait_for(run, 30s);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->shell_code(), 143);
        EXPECT_EQ(fs::exists(ws + "/bye"), c.handler);
    }
}

TEST_P(DebianImage, LostTerminalAndKillNineLeaveNothingBehind) {
    Debian d;
    if (!d.setup(GetParam())) return;
    std::string ws = d.folder("ws");
    for (int sig : {SIGHUP, SIGKILL}) {
        SCOPED_TRACE(sig);
        fs::remove(ws + "/started");
        qv::Child run = start(d, d.argv(d.on_image({"touch /workspace/started; sleep 100"}, {"--bind", ws})));
        pid_t pid = run.pid();
        ASSERT_TRUE(qv::testing::wait_until([&] { return fs::exists(ws + "/started"); }, 120s));
        ASSERT_EQ(d.work_dirs_of(pid).size(), 1u);
        run.kill(sig);
        auto st = wait_for(run, 30s);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->shell_code(), 128 + sig);
        if (sig == SIGHUP) {
            EXPECT_TRUE(d.work_dirs_of(pid).empty());
        }
        // The next start removes what a killed run left, once its container
        // is gone too.
        ASSERT_TRUE(qv::testing::wait_until(
            [&] {
                EXPECT_EQ(d.run_image({"true"}).status, 0);
                return d.work_dirs_of(pid).empty();
            },
            60s));
    }
}

TEST_P(DebianImage, InterruptedImportIsNeverTakenForACachedImage) {
    Debian d;
    if (!d.setup(GetParam())) return;
    std::string home = d.folder("home");
    Debian& fresh = d;  // the same image and user, a runtime home of its own
    fresh.use_home(home);
    std::string rootfs = home + "/rootfs/debian-bookworm";
    auto unpacking = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home + "/rootfs", ec)) {
            if (contains(e.path().filename().string(), ".new-")) return true;
        }
        return false;
    };
    qv::Child run = start(fresh, fresh.argv(fresh.on_image({"true"})));
    ASSERT_TRUE(qv::testing::wait_until(unpacking, 120s));
    run.kill(SIGTERM);
    auto st = wait_for(run, 30s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->shell_code(), 143);
    EXPECT_FALSE(fs::exists(rootfs));
    EXPECT_FALSE(unpacking());
    // No tar outlives the run.
    for (const auto& e : fs::directory_iterator("/proc")) {
        auto cmd = qv::read_file(e.path().string() + "/cmdline");
        EXPECT_FALSE(cmd && contains(*cmd, "tar") && contains(*cmd, home)) << *cmd;
    }
    Outcome o = fresh.run_image({"cat /etc/debian_version"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::is_directory(rootfs + "/usr/bin"));
    fs::permissions(home, fs::perms::owner_all);
    // The unpacked tree holds files of the subordinate ids: the runtime
    // removes it.
    EXPECT_EQ(fresh.run({"--clean"}).status, 0);
    EXPECT_FALSE(fs::exists(home + "/rootfs"));
}

INSTANTIATE_TEST_SUITE_P(Users, DebianImage, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "subordinate_range" : "root");
                         });

TEST(DebianCache, SetuidProgramsOfTheImageWorkInsideAndStayOutOfOtherUsersReach) {
    Debian d;
    if (!d.setup(false)) return;
    Outcome o = d.run_image({"su -s /bin/sh nobody -c 'id -un'"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "nobody\n");
    std::string su = d.home + "/rootfs/debian-bookworm/usr/bin/su";
    struct stat st {};
    ASSERT_EQ(::stat(su.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_ISUID);
    qv::RunResult r;
    qv::SpawnOptions so;
    so.out = qv::Stdio::pipe();
    so.err = qv::Stdio::pipe();
    ASSERT_TRUE(qv::run(qv::testing::as_unprivileged({"/usr/bin/test", "-e", su}), so, {}, &r));
    EXPECT_EQ(r.status.code(), 1) << "another user reaches " << su;
}

}  // namespace
}  // namespace unshare::e2e
