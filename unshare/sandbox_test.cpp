// Containers end to end, observed from inside and outside: namespaces, id
// maps, mounts, environment, binds, exit statuses and signals, as root and
// as an unprivileged user.
#include "testing/unshare_fixture.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/io.hpp"
#include "common/process.hpp"
#include "testing/wait.hpp"

namespace unshare::e2e {
namespace {

using namespace std::chrono_literals;

// Also supplies the test name suffix below, where GoogleTest accepts letters, digits and
// underscores but no blanks or dashes.
const char* who(bool unprivileged) { return unprivileged ? "unprivileged" : "root"; }

// The link reads like "user:[4026531837]". Two processes share a namespace exactly when these
// texts are equal, so the probe in the container can be compared as a string.
std::string host_ns(const char* kind) {
    return fs::read_symlink(std::string("/proc/self/ns/") + kind).string();
}

// Lines "key=value" printed by a command in the container.
std::map<std::string, std::string> fields(const std::string& out) {
    // Splits at the first "=", so a value may contain more of them; lines without one are skipped.
    // A repeated key keeps its last value, which for two mounts on one path is the later line of
    // /proc/mounts.
    std::map<std::string, std::string> m;
    for (const auto& line : qv::split(out, '\n')) {
        auto eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

// A container run in the background, its output going to files.
struct Background {
    qv::Child child;
    std::string out_path, err_path;

    // Files rather than pipes let a test read the output while the run goes on, and nobody has to
    // drain them. The descriptors opened here close when the constructor ends.
    Background(Env& env, const std::vector<std::string>& args) {
        out_path = env.p / "bg.out";
        err_path = env.p / "bg.err";
        qv::UniqueFd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        qv::UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        qv::SpawnOptions so;
        so.in = qv::Stdio::null();
        so.out = qv::Stdio::from_fd(out.get());
        so.err = qv::Stdio::from_fd(err.get());
        so.new_session = true;
        so.cwd = env.p.path();
        so.env = env.environment();
        auto c = qv::spawn(env.argv(args), so);
        // A failed spawn is not reported here: child stays as it was default-constructed, and the
        // test notices through running() or a wait that does not succeed.
        if (c) child = std::move(*c);
    }
    // The condition stores the status it finds, since wait_until itself reports no more than
    // success. An empty result means the time ran out; the process is left running.
    std::optional<qv::ExitStatus> wait_for(std::chrono::milliseconds timeout) {
        std::optional<qv::ExitStatus> st;
        qv::testing::wait_until([&] { return (st = child.poll()).has_value(); }, timeout);
        return st;
    }
    std::string err() const { return qv::read_file(err_path).value_or(""); }
    std::string out() const { return qv::read_file(out_path).value_or(""); }
    // The container's first process: the only child of quelvane-unshare.
    pid_t container_pid() const {
        // The kernel lists the child pids separated by blanks and atoi takes the first. An
        // unreadable or empty list gives 0, which a caller must rule out before kill(): pid 0
        // would signal the test's own process group.
        auto text = qv::read_file(qv::strprintf("/proc/%d/task/%d/children", child.pid(), child.pid()));
        return text ? std::atoi(text->c_str()) : 0;
    }
};

// The kernel ends each argument in cmdline with a NUL byte, so the text to match must hold those
// bytes too. Entries of /proc that are not processes, or that vanish during the scan, give no text
// and are passed over.
bool process_with_args_exists(const std::string& cmdline) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        auto text = qv::read_file(e.path().string() + "/cmdline");
        if (text && *text == cmdline) return true;
    }
    return false;
}

// The parameter is true for an unprivileged caller and false for root, so each TEST_P below runs
// once for each.
class Sandbox : public ::testing::TestWithParam<bool> {};

TEST_P(Sandbox, KernelViewDiffersFromTheHost) {
    bool unprivileged = GetParam();
    Env env(unprivileged);
    env.serve("viewimg.tar");
    // The unquoted echo around cat squeezes the padded columns of the id maps to single blanks,
    // giving "0 0 65536". For mounts, ${opts%%,*} keeps just the first option, which is rw or ro.
    const char* probe =
        "for ns in user mnt pid uts net; do echo $ns=$(readlink /proc/self/ns/$ns); done; "
        "echo host=$(hostname); echo uid_map=$(echo $(cat /proc/self/uid_map)); echo gid_map=$(echo $(cat /proc/self/gid_map)); "
        "echo id=$(id -u):$(id -g); echo pid=$$; "
        "while read -r dev mnt type opts rest; do echo \"mount:$mnt=$type ${opts%%,*}\"; done < /proc/mounts";
    for (bool no_overlay : {false, true}) {
        SCOPED_TRACE(no_overlay ? "bind-mount" : "overlay");
        std::vector<std::string> args;
        if (no_overlay) args.push_back("--no-overlay");
        args.insert(args.end(), {"viewimg", probe});
        Outcome o = env.run(args);
        ASSERT_EQ(o.status, 0) << o.err;
        auto f = fields(o.out);
        // These four match the CLONE_NEW flags that run_container passes. A flag dropped there
        // would make the two link texts equal.
        for (const char* ns : {"user", "mnt", "pid", "uts"}) EXPECT_NE(f[ns], host_ns(ns)) << ns;
        EXPECT_EQ(f["net"], host_ns("net"));  // the host's network
        EXPECT_EQ(f["host"], "viewimg");
        // Root maps ids 0-65535 as themselves; a user without a
        // subordinate range only itself.
        std::string map = unprivileged ? qv::strprintf("0 %u 1", qv::testing::kUnprivilegedId) : "0 0 65536";
        // The columns are first id inside, first id outside and length. "0 0 65536" therefore maps
        // 65536 ids to themselves, and a length of 1 maps the caller alone, shown inside as root.
        EXPECT_EQ(f["uid_map"], map);
        EXPECT_EQ(f["gid_map"], map);
        EXPECT_EQ(f["id"], "0:0");
        EXPECT_EQ(f["pid"], "2");  // the runtime's init is process 1
        // Compares two truths: the root must be an overlay in the first round and must not be one
        // with --no-overlay.
        EXPECT_EQ(f["mount:/"].substr(0, 7) == "overlay", !no_overlay) << f["mount:/"];
        EXPECT_EQ(f["mount:/dev"], "tmpfs rw");
        // The type is that of the host's /dev, because the node is a bind mount of the host's
        // device: a user namespace does not allow making device nodes.
        EXPECT_EQ(f["mount:/dev/null"].substr(0, 8), "devtmpfs");
        EXPECT_EQ(f["mount:/dev/pts"], "devpts rw");
        EXPECT_EQ(f["mount:/dev/shm"], "tmpfs rw");
        EXPECT_EQ(f["mount:/proc"], "proc rw");
        EXPECT_EQ(f["mount:/sys"], "sysfs ro");
        EXPECT_EQ(f["mount:/tmp"], "tmpfs rw");
        EXPECT_EQ(f["mount:/run"], "tmpfs rw");
        // The host's tree must be gone after the pivot. count() is used because f[...] would
        // insert an empty entry.
        EXPECT_EQ(f.count("mount:/oldroot"), 0u);
    }
}

TEST_P(Sandbox, OverlayDiscardsChangesAndBindModeKeepsThem) {
    Env env(GetParam());
    env.serve("img.tar");
    // Renaming a folder of the lower layer needs the overlay's user xattrs.
    Outcome o = env.run({"img", "echo x > /etc/marker && mv /usr/sbin /usr/sbin2 && ls /usr/sbin2 >/dev/null"});
    EXPECT_EQ(o.status, 0) << o.err;
    // Looks at the unpacked image on the host, the overlay's lower layer, which neither the new
    // file nor the rename may have touched.
    EXPECT_FALSE(fs::exists(env.home + "/rootfs/img/etc/marker"));
    EXPECT_TRUE(fs::exists(env.home + "/rootfs/img/usr/sbin"));
    // The next run's layers are folders the first one left as spares: none
    // of its changes show. Every user inside reaches "/" whatever the umask.
    mode_t umask_before = ::umask(077);
    // With a umask of 077 a newly made folder would normally end up as 700 at most, so the 755
    // shows the explicit chmod of the upper folder at work. The two tests before stat must succeed
    // for anything to be printed.
    o = env.run({"img", "test ! -e /etc/marker && test -d /usr/sbin && stat -c %a /"});
    ::umask(umask_before);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "755\n");

    o = env.run({"--no-overlay", "img", "echo kept > /etc/marker"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(qv::read_file(env.home + "/rootfs/img/etc/marker").value_or(""), "kept\n");
    // An overlay run again, so the file is now read through the lower layer: what bind mode wrote
    // belongs to the image for later runs.
    o = env.run({"img", "cat /etc/marker"});
    EXPECT_EQ(o.out, "kept\n");
}

TEST_P(Sandbox, ExitStatusesPassThrough) {
    Env env(GetParam());
    env.serve("img.tar");
    struct {
        const char* command;
        int status;
    } cases[] = {{"true", 0}, {"exit 3", 3}, {"false", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Outcome o = env.run({"img", c.command});
        EXPECT_EQ(o.status, c.status);
        EXPECT_TRUE(contains(o.err, qv::strprintf("      \033[32m+\033[0m Done (exit %d)\n", c.status))) << o.err;
    }
    // Without a shell in the image nothing can be executed.
    ASSERT_EQ(env.run({"--no-overlay", "img", "rm /bin/sh"}).status, 0);
    // The shell is still missing here only because the line above used --no-overlay; an overlay
    // run would have discarded the removal.
    Outcome o = env.run({"img", "true"});
    EXPECT_EQ(o.status, 127);
    EXPECT_TRUE(contains(o.err, "exec failed: No such file or directory\n")) << o.err;
    EXPECT_TRUE(contains(o.err, "Done (exit 127)\n"));
}

TEST_P(Sandbox, CommandStringAndInteractiveShell) {
    Env env(GetParam());
    env.serve("img.tar");
    // The shell receives the string unchanged, newline included: single quotes keep $HOME literal,
    // double quotes expand it, and the second line runs as a command of its own.
    Outcome o = env.run({"img", "printf '%s|' \"it's\" '$HOME' \"$HOME\" \"$(echo sub)\"\necho \"line2\""});
    EXPECT_EQ(o.out, "it's|$HOME|/root|sub|line2\n");
    // Several words: a program and its arguments, no shell in between.
    o = env.run({"img", "printf", "%s|", "it's", "$HOME", "a b", "$(echo sub)"});
    EXPECT_EQ(o.out, "it's|$HOME|a b|$(echo sub)|") << o.err;
    // The "$" line quotes just the words that need it. "printf" stays bare, "%s|" is quoted for
    // its bar, and the quote inside "it's" is closed, escaped and reopened.
    EXPECT_TRUE(contains(o.err, "      $ printf '%s|' 'it'\\''s' '$HOME' 'a b' '$(echo sub)'\n")) << o.err;
    // Two words bypass the shell, so the error is the runtime's own. The single string "/no/such
    // x" further down gets the shell's "not found" instead.
    o = env.run({"img", "no-such-program", "x"});
    EXPECT_EQ(o.status, 127);
    EXPECT_TRUE(contains(o.err, "exec failed: No such file or directory\n")) << o.err;

    // A program path with plain words runs as the shell would run it: with
    // the same environment (but for the shell's own nesting count), and with
    // the shell's own answer where it cannot be executed directly.
    auto sorted_lines = [](const std::string& text) {
        auto lines = qv::split(text, '\n');
        std::erase_if(lines, [](const std::string& l) { return l.starts_with("SHLVL="); });
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    Outcome direct = env.run({"img", "/bin/busybox env"});
    // Starting with the builtin "exec" forces the shell route, which makes this the reference for
    // the direct run above.
    Outcome shell = env.run({"img", "exec /bin/busybox env"});
    EXPECT_EQ(sorted_lines(direct.out), sorted_lines(shell.out)) << direct.out << shell.out;
    // The file has no "#!" line, so the kernel refuses to execute it, while a shell reads it as a
    // script. Single quotes keep $1 unexpanded until then, and bind mode keeps the file for the
    // next run.
    ASSERT_EQ(env.run({"--no-overlay", "img", "printf 'echo no interpreter line: $1\\n' >/plain; chmod 755 /plain"}).status, 0);
    o = env.run({"img", "/plain x"});
    EXPECT_EQ(o.out, "no interpreter line: x\n") << o.err;
    o = env.run({"img", "/no/such x"});
    EXPECT_EQ(o.status, 127);
    EXPECT_TRUE(contains(o.err, "/no/such: not found")) << o.err;

    Invocation how;
    // The shell reads its commands from standard input here. $$ is 2 because the init holds 1, and
    // "exit 4" must come back as the status of the whole run.
    how.input = "echo interactive $$ $(pwd)\nexit 4\n";
    o = env.run({"img"}, how);
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.out, "interactive 2 /root\n");
    EXPECT_FALSE(contains(o.err, "      $ "));
    // An empty command string is the interactive choice too.
    o = env.run({"img", ""}, how);
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.out, "interactive 2 /root\n");
}

TEST_P(Sandbox, EnvironmentIsFixedAndTermFollowsTheHost) {
    Env env(GetParam());
    env.serve("img.tar");
    struct {
        std::optional<std::string> term;
        std::string seen;
    } cases[] = {{"vt100", "[vt100]"}, {std::nullopt, "[xterm-256color]"}, {"", "[]"}, {std::string(80, 't'), "[" + std::string(63, 't') + "]"}};
    // The cases cover a set, an unset, an empty and an overlong TERM. The probe uses ${TERM-unset}
    // without a colon, so an empty value stays distinct from a missing one; 80 characters are cut
    // to 63.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seen);
        Invocation how;
        how.env["TERM"] = c.term;
        how.env["QV_HOST_ONLY"] = "leak";
        Outcome o = env.run({"img", "echo \"[${TERM-unset}]\"; echo \"$PATH|$HOME|$LANG|$container|${QV_HOST_ONLY-none}|${VNC_PORT-none}\""}, how);
        EXPECT_EQ(o.out, c.seen + "\n/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin|/root|C.UTF-8|"
                                  "quelvane-unshare|none|none\n")
            << o.err;
    }
}

TEST_P(Sandbox, WorkspaceAndPersistBinds) {
    Env env(GetParam());
    env.serve("img.tar");
    std::string ws = env.user_folder("project"), cache = env.user_folder("cache");
    std::ofstream(ws + "/in.txt") << "from host\n";
    qv::testing::give_to_unprivileged(ws + "/in.txt");
    // The comma operator puts both the removal and the rewrite under the if. For root the file is
    // made afresh, so that it belongs to the test's own user again.
    if (!env.unprivileged) fs::remove(ws + "/in.txt"), std::ofstream(ws + "/in.txt") << "from host\n";
    // Relative "cat in.txt" works because --bind makes /workspace the working directory, where
    // other runs start in /root. The files written inside are then read back from the host side.
    Outcome o = env.run({"--bind", ws, "--persist", cache, "img",
                         "pwd; cat in.txt; echo out > /workspace/out.txt; echo p > /persist/p.txt"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "/workspace\nfrom host\n");
    EXPECT_EQ(qv::read_file(ws + "/out.txt").value_or(""), "out\n");
    EXPECT_EQ(qv::read_file(cache + "/p.txt").value_or(""), "p\n");

    // A host folder that does not exist: the container still starts there.
    o = env.run({"--bind", env.p / "missing", "--persist", env.p / "missing2", "img", "pwd; ls -A | wc -l"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "/workspace\n0\n");
}

TEST_P(Sandbox, DeviceNodesAndTheirLinks) {
    Env env(GetParam());
    // An image that carries device nodes of its own still unpacks rootlessly.
    qv::testing::TestImageOptions opts;
    opts.device_nodes = true;
    env.serve("devimg.tar", &opts);
    // %t:%T prints the major and minor numbers in hexadecimal, the same as decimal for these small
    // values. Reading five bytes from /dev/zero shows that the bound node can be used and not just
    // seen.
    Outcome o = env.run({"devimg",
                         "stat -c '%n %F %t:%T' /dev/null /dev/zero /dev/full /dev/random /dev/urandom /dev/tty; "
                         "echo x > /dev/null && head -c 5 /dev/zero | wc -c; for l in fd stdin stdout stderr ptmx; do readlink /dev/$l; done; "
                         "test -c /dev/pts/ptmx && echo pts; test -f /dev/console && echo console"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "/dev/null character special file 1:3\n/dev/zero character special file 1:5\n"
              "/dev/full character special file 1:7\n"
              "/dev/random character special file 1:8\n/dev/urandom character special file 1:9\n"
              "/dev/tty character special file 5:0\n5\n/proc/self/fd\n/proc/self/fd/0\n/proc/self/fd/1\n/proc/self/fd/2\n/dev/pts/ptmx\npts\nconsole\n");
}

TEST_P(Sandbox, SignalEndsTheContainerAndRemovesItsWorkDirectory) {
    // The expected status is 128 plus the signal number: 128 + 15 = 143 for SIGTERM and 128 + 2 =
    // 130 for SIGINT.
    struct {
        int sig;
        int status;
    } cases[] = {{SIGTERM, 143}, {SIGINT, 130}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        Env env(GetParam());
        env.serve("img.tar");
        std::string ws = env.user_folder("ws");
        // Unique to this test process: other tests may run containers at
        // the same time.
        std::string marker = std::to_string(::getpid()) + "0" + std::to_string(c.sig);
        // The marker doubles as the sleep time. Process 1234 with SIGTERM gives "1234015", about
        // two weeks, so the command cannot end by itself before the signal.
        Background bg(env, {"--bind", ws, "img", "touch /workspace/started; sleep " + marker});
        ASSERT_TRUE(bg.child.running());
        // The file appears in the bound folder once the command runs. A signal sent sooner could
        // hit run_container while it is still preparing and take its early exit.
        ASSERT_TRUE(qv::testing::wait_until([&] { return fs::exists(ws + "/started"); }, 60s)) << bg.err();
        ASSERT_EQ(env.runs().size(), 1u);
        auto start = std::chrono::steady_clock::now();
        bg.child.kill(c.sig);
        auto st = bg.wait_for(20s);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->shell_code(), c.status);
        // The shell as process 1 ignores SIGTERM; the grace period ends it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        // The stop path calls remove_work_dir directly and not finish, so the closing line must be
        // missing although the folder is gone.
        EXPECT_FALSE(contains(bg.err(), "Done")) << bg.err();
        EXPECT_TRUE(env.work_dirs().empty());
        // The length of 6 keeps the NUL after "sleep", which would otherwise end the literal. The
        // text searched for is "sleep", NUL, the marker, NUL.
        EXPECT_FALSE(process_with_args_exists(std::string("sleep\0", 6) + marker + std::string(1, '\0')));
    }
}

// Nothing signals quelvane-unshare itself here. A first process that died of a signal has no exit
// code, so run_container reports 1 and takes the normal route through finish.
TEST_P(Sandbox, FirstProcessKilledBySignalGivesStatusOne) {
    Env env(GetParam());
    env.serve("img.tar");
    std::string ws = env.user_folder("ws");
    Background bg(env, {"--bind", ws, "img", "touch /workspace/started; sleep 7100"});
    ASSERT_TRUE(qv::testing::wait_until([&] { return fs::exists(ws + "/started"); }, 60s)) << bg.err();
    pid_t pid1 = bg.container_pid();
    // Keeps the SIGKILL below from going to pid 0, the test's own group. Killing the container's
    // process 1 makes the kernel end everything else in its pid namespace, the sleep included.
    ASSERT_GT(pid1, 0);
    ::kill(pid1, SIGKILL);
    auto st = bg.wait_for(20s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->shell_code(), 1);
    EXPECT_TRUE(contains(bg.err(), "      \033[32m+\033[0m Done (exit 1)\n")) << bg.err();
}

TEST_P(Sandbox, ConcurrentRunsGetTheirOwnWorkDirectories) {
    Env env(GetParam());
    env.serve("img.tar");
    ASSERT_EQ(env.run({"img", "true"}).status, 0);  // download and unpack once
    std::string ws = env.user_folder("ws");
    // The loop ends when the second run creates its file, which forces the two to overlap. If runs
    // excluded one another, the first would wait forever and wait_for below would time out.
    Background a(env, {"--bind", ws, "img", "touch /workspace/a; while [ ! -e /workspace/b ]; do sleep 0.05; done"});
    ASSERT_TRUE(qv::testing::wait_until([&] { return fs::exists(ws + "/a"); }, 60s)) << a.err();
    // Not env.run: that expects no work directory left when it returns, and
    // the first run may still be removing its own then. The fixture checks
    // once both have ended.
    Outcome b = env.Runner::run({"--bind", ws, "img", "touch /workspace/b"});
    EXPECT_EQ(b.status, 0) << b.err;
    auto st = a.wait_for(30s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->shell_code(), 0) << a.err();
}

INSTANTIATE_TEST_SUITE_P(Users, Sandbox, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return std::string(who(info.param)); });

TEST(SandboxResolver, CopiesTheHostsOrFallsBack) {
    Env env(true);
    env.serve("img.tar");
    auto host = qv::read_file("/etc/resolv.conf");
    if (host) {
        Outcome o = env.run({"img", "cat /etc/resolv.conf"});
        EXPECT_EQ(o.out, *host);
    }
    // The skip leaves the function here, after the comparison with the host's file has already
    // been made.
    if (::geteuid() != 0) GTEST_SKIP() << "hiding the host's resolver file needs root";
    // The host file made unreadable in a private mount namespace of the run.
    std::string hidden = env.p.write("hidden", "nameserver 10.9.9.9\n", 0);
    ::chown(hidden.c_str(), 12345, 12345);
    Invocation how;
    auto inner = env.argv({"img", "cat /etc/resolv.conf"});
    // After "sh -c script" the next argument becomes $0, here the hidden file, and the rest become
    // "$@", the command to run. Private propagation keeps the bind mount out of the host's view.
    how.args = {"-m", "--propagation", "private", "sh", "-c", "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                hidden};
    how.args.insert(how.args.end(), inner.begin(), inner.end());
    // This run does not go through env.run, so the fixture's settings are copied by hand. emplace
    // leaves a key that is already there alone.
    for (const auto& [k, v] : env.env) how.env.emplace(k, v);
    Outcome o = qv::testing::run_bin("/usr/bin/unshare", how);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "nameserver 1.1.1.1\nnameserver 8.8.8.8\n");
}

TEST(SandboxResolver, ALinkedResolverFileNeverLeadsTheWriteToTheHost) {
    Env env;  // as root, where a write through the link would succeed
    std::string victim = env.p.write("victim.conf", "untouched\n");
    qv::testing::TestImageOptions opts;
    // The image's resolver file is a link to an absolute path. Followed from the host side, it
    // would lead to the victim file.
    opts.links = {{victim, "etc/resolv.conf"}};
    env.serve("linked.tar", &opts);
    // Either outcome inside is accepted: the link left in place, or a file with at least one
    // nameserver line. What counts is the victim's text afterwards.
    Outcome o = env.run({"linked", "test -L /etc/resolv.conf || grep -c nameserver /etc/resolv.conf"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(qv::read_file(victim).value_or(""), "untouched\n");
}

TEST(SandboxEntrypoints, EntrypointAndGuiImage) {
    Env env(true);
    qv::testing::TestImageOptions ep;
    // The script prints its arguments and then executes them, which shows what an entrypoint
    // receives: "/bin/sh -c" and the command string, or "/bin/sh -l" when there is no command.
    ep.entrypoint = "#!/bin/sh\necho \"ep:$*\"\nexec \"$@\"\n";
    env.serve("ep.tar", &ep);
    Outcome o = env.run({"ep", "echo hi"});
    EXPECT_EQ(o.out, "ep:/bin/sh -c echo hi\nhi\n") << o.err;
    Invocation how;
    how.input = "echo in-login-shell\n";
    o = env.run({"ep"}, how);
    EXPECT_EQ(o.out, "ep:/bin/sh -l\nin-login-shell\n") << o.err;

    qv::testing::TestImageOptions gui;
    gui.gui = "#!/bin/sh\necho \"gui:$VNC_PORT:$*\"\nexec \"$@\"\n";
    env.serve("gui.tar", &gui);
    // Holding 5901 makes the probe move on.
    qv::UniqueFd held(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(5901);
    // The zeroed address means all interfaces. If something else already has the port, the bind
    // fails, and as that holder may go away before the probe, the lower bound falls back to 5901.
    bool holding = ::bind(held.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    o = env.run({"--verbose", "gui", "echo cmd"});
    // The first line looks like "gui:5902:/bin/sh -c echo cmd" and splits into three parts. A
    // colon in the command would break the count.
    auto parts = qv::split(qv::split(o.out, '\n')[0], ':');
    ASSERT_EQ(parts.size(), 3u) << o.out << o.err;
    EXPECT_EQ(parts[0], "gui");
    int port = std::atoi(parts[1].c_str());
    EXPECT_GE(port, holding ? 5902 : 5901);
    EXPECT_LE(port, 6000);
    EXPECT_EQ(parts[2], "/bin/sh -c echo cmd");
    EXPECT_TRUE(contains(o.out, "\ncmd\n"));
    EXPECT_TRUE(contains(o.err, qv::strprintf("[debug]\033[0m GUI image detected, VNC port %d\n", port)));
}

TEST(SandboxSecrets, AccessTokenIsMaskedOnTheCommandLines) {
    Env env;
    env.serve("img.tar");
    // The shell sees 's3cr'\''et', one word with the value s3cr'et. Masking must cover the whole
    // quoted span, or a tail of the token would remain, while the program still gets the real
    // value.
    Outcome o = env.run({"--verbose", "img", "echo --pat 's3cr'\\''et' done"});
    EXPECT_EQ(o.out, "--pat s3cr'et done\n");
    EXPECT_TRUE(contains(o.err, "      $ echo --pat *** done\n")) << o.err;
    EXPECT_TRUE(contains(o.err, "Command: echo --pat *** done\n"));
    // Searches all of standard error, debug lines included, for the start of the token, so a
    // message that prints the command unmasked fails here.
    EXPECT_FALSE(contains(o.err, "s3cr"));
}

}  // namespace
}  // namespace unshare::e2e
