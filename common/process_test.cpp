/*
 * Starts small real programs through the process functions and checks what comes back: captured
 * streams, exit codes and signals, error text, and the state a child inherits. Tests of run go
 * through a RunResult that holds status and output together, while those of spawn keep the Child
 * handle and signal, poll or destroy it themselves. Tests that change process-wide state (signal
 * handlers, the signal mask, PATH) put it back before comparing results. They rely on a Unix
 * system with sh, the usual command-line tools and /proc.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "common/io.hpp"

namespace qv {
namespace {

// Pipes on all three streams let run feed the input and fill both strings of the result; tests
// adjust the returned copy for cwd, environment or descriptors.
SpawnOptions capture_all() {
    SpawnOptions o;
    o.in = Stdio::pipe();
    o.out = Stdio::pipe();
    o.err = Stdio::pipe();
    return o;
}

TEST(Run, SeparatesOutputErrorAndStatus) {
    RunResult r;
    // cat copies its input until end of file, so the script gets to its echo only once run has
    // closed the input pipe after "hello".
    ASSERT_TRUE(run({"/bin/sh", "-c", "cat; echo oops >&2; exit 3"}, capture_all(), "hello", &r));
    EXPECT_EQ(r.out, "hello");
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_TRUE(r.status.exited());
    EXPECT_EQ(r.status.code(), 3);
    EXPECT_EQ(r.status.shell_code(), 3);
}

TEST(Run, ReportsTheTerminatingSignal) {
    RunResult r;
    // $$ is the shell's own process id, so the shell ends by SIGTERM: signal 15, which a shell
    // would report as 128 + 15 = 143.
    ASSERT_TRUE(run({"/bin/sh", "-c", "kill -TERM $$"}, capture_all(), {}, &r));
    EXPECT_TRUE(r.status.signaled());
    EXPECT_EQ(r.status.signal(), SIGTERM);
    EXPECT_EQ(r.status.shell_code(), 128 + SIGTERM);
}

TEST(Run, LargeInputAndOutputDoNotDeadlock) {
    // 4 MiB is far more than a pipe buffers, so cat blocks on its output unless the parent reads
    // while it is still writing.
    std::string big(4 << 20, 'q');
    RunResult r;
    ASSERT_TRUE(run({"cat"}, capture_all(), big, &r));
    EXPECT_EQ(r.out.size(), big.size());
    EXPECT_EQ(r.out, big);
}

TEST(Run, ArgumentsAreNeverSeenByAShell) {
    RunResult r;
    // printf reuses its format for each further argument, so three arguments give three fields
    // ending in "|". A shell would have expanded $(id) and split at the semicolon.
    ASSERT_TRUE(run({"printf", "%s|", "$(id)", "a b", "`x`;y"}, capture_all(), {}, &r));
    EXPECT_EQ(r.out, "$(id)|a b|`x`;y|");
}

TEST(Run, MissingProgramFailsWithErrnoAndMessage) {
    RunResult r;
    std::string err;
    EXPECT_FALSE(run({"qv-no-such-program"}, capture_all(), {}, &r, &err));
    // errno is checked first, before other calls get a chance to change it.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(err, "qv-no-such-program: No such file or directory");
}

TEST(Spawn, StageTellsWhereAFailureStopped) {
    // Each expected stage differs from the value held before the call, which proves that the
    // failing spawn wrote it.
    SpawnStage stage = SpawnStage::start;
    EXPECT_FALSE(spawn({"qv-no-such-program"}, SpawnOptions{}, nullptr, &stage));
    EXPECT_EQ(stage, SpawnStage::exec);
    SpawnOptions o;
    o.cwd = "/qv-missing-dir";
    EXPECT_FALSE(spawn({"true"}, o, nullptr, &stage));
    EXPECT_EQ(stage, SpawnStage::child_setup);
    EXPECT_FALSE(spawn({}, SpawnOptions{}, nullptr, &stage));
    EXPECT_EQ(stage, SpawnStage::start);
}

TEST(Run, WorkingDirectoryAndEnvironment) {
    SpawnOptions o = capture_all();
    o.cwd = "/";
    // This list replaces the whole environment, so it has to carry a PATH for the bare name "sh"
    // to be found.
    o.env = std::vector<std::string>{"QV_X=1 2", "PATH=/usr/bin:/bin"};
    RunResult r;
    ASSERT_TRUE(run({"sh", "-c", "pwd; echo \"$QV_X\"; env | wc -l"}, o, {}, &r));
    // Only "/\n" (2 characters) and "1 2\n" (4) are compared. The count that follows depends on
    // variables the shell adds by itself.
    EXPECT_EQ(r.out.substr(0, 6), "/\n1 2\n");

    o.cwd = "/qv-missing-dir";
    std::string err;
    EXPECT_FALSE(run({"true"}, o, {}, &r, &err));
    EXPECT_EQ(errno, ENOENT);
    // A missing program gives ENOENT as well; the word "chdir" in the message tells the two
    // failures apart.
    EXPECT_NE(err.find("chdir"), std::string::npos);
}

TEST(Run, StreamsToNullAndToADescriptor) {
    TempFile f("/tmp", "qv-proc-");
    ASSERT_TRUE(f.valid());
    SpawnOptions o;
    // With /dev/null as input cat ends at once and adds nothing to the file.
    o.in = Stdio::null();
    o.out = Stdio::from_fd(f.fd());
    // Both streams share one open file and its offset, so "err" lands after "out" instead of
    // overwriting it.
    o.err_to_out = true;
    RunResult r;
    ASSERT_TRUE(run({"sh", "-c", "cat; echo out; echo err >&2"}, o, {}, &r));
    EXPECT_EQ(read_file(f.path()).value_or(""), "out\nerr\n");
}

TEST(Run, OnlyTheStandardStreamsReachTheChild) {
    UniqueFd leak(::open("/dev/null", O_RDONLY));  // O_CLOEXEC deliberately missing
    ASSERT_TRUE(leak);
    RunResult r;
    ASSERT_TRUE(run({"sh", "-c", "ls /proc/self/fd"}, capture_all(), {}, &r));
    EXPECT_EQ(r.out, "0\n1\n2\n3\n");  // 3 is ls's own directory handle
}

// The browser tests hand a program its command and reply pipes as 3 and 4.
TEST(Run, PassedDescriptorsArriveUnderTheirNumbers) {
    int a[2], b[2];
    ASSERT_EQ(::pipe2(a, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(b, O_CLOEXEC), 0);
    UniqueFd a_read(a[0]), a_write(a[1]), b_read(b[0]), b_write(b[1]);
    // Five bytes fit in the pipe's buffer, so this write finishes although no reader exists yet.
    ASSERT_TRUE(write_all(a_write.get(), "ping\n"));
    a_write.reset();
    SpawnOptions o = capture_all();
    // Crosswise on purpose: each source may sit where the other goes.
    o.pass_fds = {{4, b_write.get()}, {3, a_read.get()}};
    RunResult r;
    ASSERT_TRUE(run({"sh", "-c", "read l <&3; echo \"got $l\" >&4; ls /proc/self/fd"}, o, {}, &r));
    // The parent's write end has to be closed before read_all below, which would otherwise wait
    // for an end of file that never comes.
    b_write.reset();
    EXPECT_EQ(r.out, "0\n1\n2\n3\n4\n5\n");  // 5 is ls's own directory handle
    std::string got;
    EXPECT_TRUE(read_all(b_read.get(), &got));
    EXPECT_EQ(got, "got ping\n");
}

TEST(Run, TimeoutKillsTheChild) {
    RunResult r;
    SpawnOptions o = capture_all();
    // The shell starts a second sleep in the background that holds the same output pipes. With a
    // session of its own the whole process group is killed, so no survivor keeps those pipes open
    // for 30 seconds.
    o.new_session = true;
    ASSERT_TRUE(run({"sh", "-c", "sleep 30 & sleep 30"}, o, {}, &r, nullptr, 200));
    EXPECT_TRUE(r.timed_out);
    EXPECT_TRUE(r.status.signaled());
}

TEST(Child, DestructionKillsARunningChild) {
    // Kept outside the block because the handle is gone by the time the process id is probed.
    pid_t pid;
    {
        auto c = spawn({"sleep", "30"}, SpawnOptions{});
        ASSERT_TRUE(c);
        pid = c->pid();
        EXPECT_TRUE(c->running());
        EXPECT_FALSE(c->poll().has_value());
    }
    // Signal 0 only tests whether the process exists. A killed but unreaped child would still
    // count as existing and give 0.
    EXPECT_EQ(::kill(pid, 0), -1);  // gone and reaped
}

TEST(Child, HandlersOfTheParentAreNotInherited) {
    struct sigaction sa{}, old{};
    // The handler does nothing, so a child that still had it would not die of SIGTERM and
    // signaled() would be false.
    sa.sa_handler = [](int) {};
    ::sigaction(SIGTERM, &sa, &old);
    auto c = spawn({"sleep", "30"}, SpawnOptions{});
    ASSERT_TRUE(c);
    c->kill(SIGTERM);
    ExitStatus st = c->wait();
    ::sigaction(SIGTERM, &old, nullptr);
    EXPECT_TRUE(st.signaled());
    EXPECT_EQ(st.signal(), SIGTERM);
}

TEST(CommandOutput, ReadsTheWholeOutput) {
    ExitStatus st;
    auto out = command_output({"sh", "-c", "seq 1 20000; exit 4"}, &st);
    ASSERT_TRUE(out);
    // Digits plus newline for 1 to 20000: 9*2 + 90*3 + 900*4 + 9000*5 + 10001*6 = 108894.
    EXPECT_EQ(out->size(), 108894u);
    EXPECT_EQ(st.code(), 4);
    EXPECT_FALSE(command_output({"qv-no-such-program"}));
}

TEST(ProgramExists, LooksOnPath) {
    EXPECT_TRUE(program_exists("sh"));
    EXPECT_TRUE(program_exists("/bin/sh"));
    EXPECT_FALSE(program_exists("qv-no-such-program"));
    EXPECT_FALSE(program_exists(""));
}

TEST(FindProgram, TakesTheFirstExecutableFileOnPath) {
    // mkdtemp writes the chosen name over the X's, hence a writable array.
    char dir[] = "/tmp/qv-find-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string d = dir;
    // mkdir makes one level at a time, so "/a" comes before "/a/tool".
    for (const char* sub : {"/a", "/b", "/c", "/a/tool"}) ASSERT_EQ(::mkdir((d + sub).c_str(), 0755), 0);
    // a/tool is a folder, b/tool is not executable, c/tool is the one.
    ASSERT_TRUE(write_file_atomic(d + "/b/tool", "#!/bin/sh\n", nullptr, 0644));
    ASSERT_TRUE(write_file_atomic(d + "/c/tool", "#!/bin/sh\n", nullptr, 0755));
    const char* old = std::getenv("PATH");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    ::setenv("PATH", (d + "/a:" + d + "/b:" + d + "/c").c_str(), 1);
    // Both lookups run while PATH is replaced; their results are judged after it is restored.
    auto found = find_program("tool");
    auto missing = find_program("qv-no-such-program");
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(found.value_or("none"), d + "/c/tool");
    EXPECT_FALSE(missing.has_value());
    EXPECT_EQ(find_program(d + "/c/tool").value_or("none"), d + "/c/tool");
    EXPECT_FALSE(find_program(d + "/b/tool").has_value());
    for (const char* f : {"/b/tool", "/c/tool"}) ::unlink((d + f).c_str());
    // rmdir takes only empty folders: the files go first, then a/tool before a, and the scratch
    // folder itself ("") last.
    for (const char* sub : {"/a/tool", "/a", "/b", "/c", ""}) ::rmdir((d + sub).c_str());
}

TEST(Spawn, TheChildGetsTheSignalMaskItIsGiven) {
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &set, &old);
    std::string masks[2];
    // SIGTERM stays blocked in the parent during both rounds. Round 0 leaves signal_mask unset and
    // inherits that; round 1 passes a mask that is set but empty, which must unblock it.
    for (int unblock = 0; unblock < 2; ++unblock) {
        SpawnOptions o = capture_all();
        if (unblock == 1) {
            sigset_t none;
            sigemptyset(&none);
            o.signal_mask = none;
        }
        RunResult r;
        ASSERT_TRUE(run({"grep", "SigBlk", "/proc/self/status"}, o, {}, &r));
        masks[unblock] = r.out;
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    // Signal n is bit n - 1 of the mask: 1 << 14 = 0x4000.
    EXPECT_EQ(masks[0], "SigBlk:\t0000000000004000\n");  // SIGTERM (15) inherited
    EXPECT_EQ(masks[1], "SigBlk:\t0000000000000000\n");
}

}  // namespace
}  // namespace qv
