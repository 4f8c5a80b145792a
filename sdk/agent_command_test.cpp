/*
 * Checks the folder paths, the instance id and the agent command line. The command is compared as
 * text and also given to a real /bin/sh, with a stub script in place of quelvane-agent that
 * reports its arguments, so the quoting is tested by a shell that has to undo it. The private
 * folders are made inside a temporary project that TMPDIR points at.
 */
#include "sdk/agent_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/process.hpp"
#include "common/text.hpp"
#include "testing/scoped.hpp"
#include "testing/temp_project.hpp"

namespace sdk {
namespace {

TEST(AgentDirs, FromHomeOrAPrivateFolderOfTheirOwn) {
    auto d = home_agent_dirs("/home/ada");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->agents, "/home/ada/.quelvane/agents");
    EXPECT_EQ(d->instances, "/home/ada/task_instances");
    EXPECT_FALSE(home_agent_dirs(nullptr));
    EXPECT_FALSE(home_agent_dirs(""));

    // Without a home: a new folder of the user's alone for every run, never
    // a shared name that someone else could have put a link at.
    qv::testing::TempProject tmp;
    qv::testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
    std::string first, second;
    auto p = private_agent_dirs(&first);
    auto q = private_agent_dirs(&second);
    ASSERT_TRUE(p && q);
    EXPECT_NE(first, second);
    // rfind from position 0 matches only at the start, so this is a prefix test; the rest of the
    // name differs from call to call.
    EXPECT_EQ(first.rfind(tmp.path() + "/quelvane-sdk-", 0), 0u) << first;
    EXPECT_EQ(p->agents, first + "/.quelvane/agents");
    EXPECT_EQ(p->instances, first + "/task_instances");
    struct stat st {};
    // lstat does not follow links, so a symbolic link at this path would fail the directory check.
    ASSERT_EQ(::lstat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(InstanceId, SecondsInHexAndMillisecondsInFourDigits) {
    EXPECT_EQ(instance_id({0x67af0b3c, 500000}), "sdk_67af0b3c_01f4");
    EXPECT_EQ(instance_id({1, 0}), "sdk_1_0000");
    // 999999 / 1000 is cut to 999, which is 0x3e7, so the last part stays below 1000.
    EXPECT_EQ(instance_id({0x7fffffff, 999999}), "sdk_7fffffff_03e7");
}

// The words a real shell makes of the command, with quelvane-agent being a
// program that prints its arguments one per NUL.
std::vector<std::string> shell_words(const std::string& command) {
    qv::testing::TempProject p;
    // No argument can contain a NUL, so it separates them clearly even when the prompt holds line
    // breaks.
    p.write("bin/quelvane-agent", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n", 0755);
    qv::SpawnOptions so;
    so.in = qv::Stdio::null();
    so.out = qv::Stdio::pipe();
    // The stub's folder comes first, so the shell finds it under the plain name quelvane-agent.
    so.env = std::vector<std::string>{"PATH=" + (p / "bin") + ":/usr/bin:/bin"};
    qv::RunResult r;
    EXPECT_TRUE(qv::run({"/bin/sh", "-c", command}, so, {}, &r));
    EXPECT_EQ(r.status.code(), 0);
    std::vector<std::string> words = qv::split(r.out, '\0');
    // The NUL after the last argument leaves one empty piece. Only that one is removed, so an
    // empty last argument would be kept.
    if (!words.empty() && words.back().empty()) words.pop_back();
    return words;
}

TEST(AgentCommand, EveryValueIsOneLiteralWord) {
    AgentCommand c;
    c.name = "My Agent's";
    c.session_id = "sdk_20260214_065600_4711";
    c.instance_id = "sdk_67af0b3c_01f4";
    // Holds what a shell would act on outside single quotes: substitutions, a variable,
    // redirections, a line break.
    c.prompt = "it's \"quoted\" $(touch /tmp/qv-pwned) `id` $HOME; rm -rf x\nline two\\ & | > *";
    c.repo = "https://git.example.com/team/agents.git";
    c.branch = "feature/x y";
    c.pat = "t0k'en";
    c.model = "large";
    c.provider = "hosted";
    c.tui = true;
    std::string cmd = build_agent_command(c);
    EXPECT_EQ(cmd.rfind("quelvane-agent 'My Agent'\\''s' --sdk --session-id 'sdk_20260214_065600_4711' "
                        "--cache-dir /persist --task-dir-base /workspace --id 'sdk_67af0b3c_01f4' -r ",
                        0),
              0u)
        << cmd;
    std::vector<std::string> want = {
        c.name,       "--sdk", "--session-id", c.session_id, "--cache-dir", "/persist",  "--task-dir-base",
        "/workspace", "--id",  c.instance_id,  "-r",         *c.repo,       "-b",        *c.branch,
        "--pat",      *c.pat,  "-m",           *c.model,     "--provider",  *c.provider, "--tui",
        "-p",         c.prompt};
    EXPECT_EQ(shell_words(cmd), want);

    // Without the optional values their flags vanish too, while the empty prompt still gives the
    // word ''.
    AgentCommand bare;
    bare.name = "a";
    bare.session_id = "s";
    bare.instance_id = "i";
    bare.prompt = "";
    EXPECT_EQ(build_agent_command(bare),
              "quelvane-agent 'a' --sdk --session-id 's' --cache-dir /persist --task-dir-base /workspace "
              "--id 'i' -p ''");

    // The repository address from the environment travels as an assignment
    // in front of the command, quoted like every value.
    bare.repo_url_env = "https://h/x'y.git";
    EXPECT_EQ(build_agent_command(bare),
              "AGENTS_REPO_URL='https://h/x'\\''y.git' quelvane-agent 'a' --sdk --session-id 's' --cache-dir /persist "
              "--task-dir-base /workspace --id 'i' -p ''");
}

TEST(AgentCommand, OneArgumentHoldsUpToTheKernelsLimit) {
    // The closing NUL counts: 131071 + 1 just fits, 131072 + 1 does not.
    EXPECT_TRUE(fits_one_argument(std::string(kArgumentMax - 1, 'x')));
    EXPECT_FALSE(fits_one_argument(std::string(kArgumentMax, 'x')));
}

}  // namespace
}  // namespace sdk
