// Sessions on a "remote host": a private sshd on 127.0.0.1 with recording
// stand-ins for quelvane-unshare and podman on its PATH, so the tests see
// what arrived after tmux, the window's shell, ssh and the remote shell.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/text.hpp"
#include "testing/tmux_fixture.hpp"
#include "tmux/sessions.hpp"

namespace tmux_e2e {
namespace {

namespace fs = std::filesystem;

// A stand-in that appends "cwd=...", one "arg=..." per argument and "end".
std::string recorder(const std::string& log, const std::string& tail = "") {
    // The braces send the whole record through a single append to the log. Arguments are printed
    // through %s, so backslashes and percent signs in them arrive unchanged. The tail runs after
    // the record has been written.
    return "#!/bin/sh\n{ printf 'cwd=%s\\n' \"$PWD\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; "
           "echo end; } >> '" +
           log + "'\n" + tail;
}

// Turns a recorder log into one list of lines per "end". For example, "cwd=/a", "arg=x", "end"
// gives a single record of two lines, and an empty log gives none.
std::vector<std::vector<std::string>> records(const std::string& text) {
    std::vector<std::vector<std::string>> out(1);
    for (const auto& line : qv::split(text, '\n')) {
        if (line == "end")
            out.emplace_back();
        else if (!line.empty())
            out.back().push_back(line);
    }
    // Whatever follows the last "end" is either empty or a record still being written, so it is
    // dropped and pollers see finished records only.
    out.pop_back();
    return out;
}

// tmux shows a pane's start command as a double-quoted word with \\, \" and
// \$ escaped.
std::string unquote_tmux(const std::string& shown) {
    // A start command that is not shown in quotes is returned as it stands.
    if (shown.size() < 2 || shown.front() != '"' || shown.back() != '"') return shown;
    std::string out;
    for (std::size_t i = 1; i + 1 < shown.size(); ++i) {
        // Skips the backslash and keeps the character after it, so \" yields a quote. The bound
        // keeps the closing quote from being taken as an escaped character.
        if (shown[i] == '\\' && i + 2 < shown.size()) ++i;
        out += shown[i];
    }
    return out;
}

// Runs each test against its own ssh server, with a recording quelvane-unshare in place of the
// real one. Tests start sessions through the command line and then read the log to see which
// folder and arguments came through.
class RemoteE2E : public TmuxE2E {
  protected:
    void SetUp() override {
        TmuxE2E::SetUp();
        sshd = std::make_unique<qv::testing::SshdServer>(p / "remote");
        p.write("remote/bin/quelvane-unshare", recorder(p / "unshare.log"), 0755);
        // Written after the server has been made, since its destination becomes TMUX_REMOTE_HOST.
        configure("TMUX_REMOTE_HOST=" + sshd->destination() + "\nTMUX_REMOTE_BASE=" + (p / "projects") +
                  "\n");
    }

    // What the unshare stand-in records for a start in that project folder:
    // the folder is the container's /workspace.
    static std::vector<std::string> started_in(const std::string& folder, const std::string& distro) {
        // The folder is expected twice: as the working directory left by the cd, and as the value
        // of "$PWD" after --bind. The second match shows that the remote shell expanded $PWD, not
        // the local one.
        return {"cwd=" + folder, "arg=--bind", "arg=" + folder, "arg=" + distro};
    }

    // Waits for the n-th record of the unshare stand-in.
    std::vector<std::string> unshare_record(std::size_t n) const {
        // n counts from 1. Creating a detached session returns before the remote command has run,
        // so the log is polled for up to 30 seconds. On a timeout a placeholder record is
        // returned, which makes the caller's comparison fail with a readable message instead of
        // indexing past the end.
        std::vector<std::vector<std::string>> r;
        qv::testing::wait_until([&] { return (r = records(p.read("unshare.log"))).size() >= n; }, 30s);
        if (r.size() < n) return {"(no record " + std::to_string(n) + ")"};
        return r[n - 1];
    }
};

// The names hold quotes, substitutions, separators and backslashes that a shell would act on if
// any layer left them unquoted. Each touch would then create a marker file, and the check after
// the loop expects none.
TEST_F(RemoteE2E, NewSessionNamesAndModesArriveAsOneLiteralWord) {
    using V = std::vector<std::string>;
    static const struct {
        const char* project;
        V mode;
        const char* distro;
    } cases[] = {
        {"it's", {}, "quelvane-alpine"},
        {"say \"hi\"", {}, "quelvane-alpine"},
        {"$(cd; touch pwned1)", {}, "quelvane-alpine"},
        {"`cd; touch pwned2`", {}, "quelvane-alpine"},
        {"a; cd; touch pwned3", {}, "quelvane-alpine"},
        {"x && cd && touch pwned4 ||", {}, "quelvane-alpine"},
        {"two  spaces", {}, "quelvane-alpine"},
        {"#(cd; touch pwned5)", {}, "quelvane-alpine"},
        {"back\\slash", {}, "quelvane-alpine"},
        {"semi;", {}, "quelvane-alpine"},
        {"my.app", {"debian"}, "quelvane-debian"},
        {"moded", {"--mode", "x'; cd; touch pwned6; '"}, "quelvane-x'; cd; touch pwned6; '"},
        {"upper", {"--mode", "UNSHARE"}, "quelvane-alpine"},
    };
    // Counts across all cases, because they append to the same log.
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project);
        p.mkdir(std::string("projects/") + c.project);
        V args{"--new", c.project};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        Outcome o = qt.run(args);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, qv::strprintf("\xE2\x9C\x93 Session '%s' created (%s)\n", c.project, c.distro));
        // Stops the test here, since without a session the next line would wait its full 30
        // seconds for a record.
        ASSERT_EQ(o.status, 0);
        // Waiting for each record before the next case begins keeps the log in the order of the
        // table.
        EXPECT_EQ(unshare_record(++n), started_in(p / "projects/" + c.project, c.distro));
        // Looked up by the name tmux holds, which can differ from the project's: tmux does not
        // keep the dot of "my.app".
        EXPECT_TRUE(has_session(tmux::tmux_session_name(c.project)));
    }
    EXPECT_EQ(pwned_files(), std::vector<std::string>{});
    EXPECT_EQ(records(p.read("unshare.log")).size(), n) << "one start per session, nothing else";
}

TEST_F(RemoteE2E, NewRefusesExistingSessionsAndUnusableNames) {
    p.mkdir("projects/web");
    ASSERT_EQ(qt.run({"--new", "web"}).status, 0);
    Outcome again = qt.run({"--new", "web"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "Error: session 'web' already exists\n");

    // A line break fails check_name, the first test in create_session, so neither the session list
    // nor the host matters.
    Outcome bad = qt.run({"--new", "line\nbreak"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err,
              "Error: session and project names cannot contain control characters (line breaks, tabs)\n");
    // The one valid start is asynchronous, so it is awaited before counting; without this the log
    // could still be empty. A count of exactly one then shows that neither refused call launched
    // anything.
    unshare_record(1);
    EXPECT_EQ(records(p.read("unshare.log")).size(), 1u);
}

TEST_F(RemoteE2E, PodmanLaunchRunsTheDescribedCommand) {
    const std::string url = "https://files.example/quelvane.tar.gz";
    // The digest of the archive the curl stand-in "downloads".
    const std::string digest = "eca1ca6e8a036637fac44b172adbcb242f7972a8a49b7cd2bf8c07602ab00c0a";
    // The empty image key must lead to the default image, and "Podman" must select the mode in any
    // letter case. The digest is added separately so that the end of the test can swap it.
    const std::string config = "TMUX_REMOTE_HOST=" + sshd->destination() +
                               "\nTMUX_REMOTE_BASE=" + (p / "projects") +
                               "\nTMUX_PODMAN_REGISTRY=registry.example\nTMUX_PODMAN_QUELVANE_URL=" + url +
                               "\nTMUX_PODMAN_IMAGE=\nTMUX_LAUNCH_MODE=Podman\n";
    configure(config + "TMUX_PODMAN_QUELVANE_SHA256=" + digest + "\n");
    // The podman stand-in records its arguments, then plays the container:
    // bash runs the script with curl, tar, chmod and quelvane stand-ins and
    // the real sha256sum. curl writes a small archive where it is told.
    std::string clog = p / "container.log";
    // The script downloads to a fixed path in /tmp, outside the test's own folder. A destructor
    // removes the file even when an ASSERT leaves the test early.
    struct ArchiveCleanup {
        ~ArchiveCleanup() { ::unlink("/tmp/quelvane.tar.gz"); }
    } archive_cleanup;
    p.write("remote/bin/podman",
            recorder(p / "podman.log", "for script; do :; done\nPATH='" + (p / "container-bin") +
                                           "' exec /bin/bash -c \"$script\"\n"),
            0755);
    for (const char* tool : {"curl", "tar", "chmod"})
        p.write(std::string("container-bin/") + tool,
                std::string("#!/bin/sh\n{ echo ") + tool +
                    "; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; } >> '" + clog + "'\n" +
                    (std::string(tool) == "curl" ? "printf 'quelvane archive\\n' > \"$3\"\n" : ""),
                0755);
    // The real tool is linked in so that the digest comparison is really made; the narrowed PATH
    // would not find it otherwise.
    fs::create_symlink("/usr/bin/sha256sum", p / "container-bin/sha256sum");
    p.write("container-bin/quelvane",
            "#!/bin/sh\n{ printf 'quelvane in %s\\n' \"$PWD\"; echo end; } >> '" + clog + "'\n", 0755);

    // Combines a single quote, a command substitution and double quotes, so each of the three
    // shells has something it could misread.
    const std::string project = "it's $(cd; touch pwned1) \"q\"";
    p.mkdir("projects/" + project);
    Outcome o = qt.run({"--new", project});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "\xE2\x9C\x93 Session '" + project + "' created (podman)\n");
    ASSERT_EQ(o.status, 0);

    // A complete record appears only once quelvane has run at the end of the chain, so by then
    // podman's own record is complete too.
    std::vector<std::vector<std::string>> ran;
    ASSERT_TRUE(
        qv::testing::wait_until([&] { return !(ran = records(p.read("container.log"))).empty(); }, 30s));
    // The script as the container's bash should receive it: the outer two layers are gone, and
    // only the project's innermost quoting is left.
    std::string script = "curl -L -o /tmp/quelvane.tar.gz " + url + " && echo '" + digest +
                         "  /tmp/quelvane.tar.gz' | sha256sum -c -"
                         " && tar -xzf /tmp/quelvane.tar.gz -C /usr/local/bin --strip-components=1"
                         " && chmod +x /usr/local/bin/quelvane && cd " +
                         (p / "projects") + "/'it'\\''s $(cd; touch pwned1) \"q\"' && quelvane";
    auto podman = records(p.read("podman.log"));
    ASSERT_EQ(podman.size(), 1u);
    // (sshd starts remote commands in the user's real home, so no cwd here.)
    podman[0].erase(podman[0].begin());
    // The folder after -w has no quotes, since the remote shell already removed them, while the
    // same folder inside the script still has its own.
    EXPECT_EQ(podman[0],
              (std::vector<std::string>{
                  "arg=run", "arg=--tls-verify=true", "arg=-it", "arg=--rm", "arg=-v",
                  "arg=/Volumes/GitHub:/Volumes/GitHub", "arg=-w", "arg=" + (p / "projects/") + project,
                  "arg=registry.example/fernwick:latest", "arg=/bin/bash", "arg=-c", "arg=" + script}));
    // Lists the tools in the order they ran. sha256sum is absent because the real program writes
    // nothing to this log.
    EXPECT_EQ(ran[0], (std::vector<std::string>{"curl", "arg=-L", "arg=-o", "arg=/tmp/quelvane.tar.gz",
                                                "arg=" + url, "tar", "arg=-xzf", "arg=/tmp/quelvane.tar.gz",
                                                "arg=-C", "arg=/usr/local/bin", "arg=--strip-components=1",
                                                "chmod", "arg=+x", "arg=/usr/local/bin/quelvane",
                                                "quelvane in " + (p / "projects/") + project}));
    EXPECT_EQ(pwned_files(), std::vector<std::string>{});

    // The command tmux was given, as tmux shows it.
    p.mkdir("projects/web");
    ASSERT_EQ(qt.run({"--new", "web"}).status, 0);
    // The "=" makes tmux match the session name exactly instead of by prefix.
    EXPECT_EQ(unquote_tmux(tmux.value("=web:", "#{pane_start_command}")),
              "ssh -t " + sshd->destination() +
                  " 'podman run --tls-verify=true -it --rm -v /Volumes/GitHub:/Volumes/GitHub -w " +
                  (p / "projects") +
                  "/'\\''web'\\'' registry.example/fernwick:latest /bin/bash -c \"curl -L -o "
                  "/tmp/quelvane.tar.gz " +
                  url + " && echo '\\''" + digest +
                  "  /tmp/quelvane.tar.gz'\\'' | sha256sum -c -"
                  " && tar -xzf /tmp/quelvane.tar.gz -C /usr/local/bin --strip-components=1 && chmod +x "
                  "/usr/local/bin/quelvane && cd " +
                  (p / "projects") +
                  "/'\\''web'\\'' && quelvane\"'; qv_status=$?; printf '\\n\\033[33mremote session "
                  "ended (status %s); this is a local shell on %s\\033[0m\\n' \"$qv_status\" \"$(uname "
                  "-n)\"; exec bash");

    // An archive with another digest is downloaded and then left alone.
    ASSERT_TRUE(qv::testing::wait_until([&] { return records(p.read("container.log")).size() == 2; }, 30s));
    // Taken only after the second record is complete; otherwise late lines from "web" would be
    // counted as belonging to "other".
    const std::string before = p.read("container.log");
    // This digest has the right form, so create_session accepts it and the mismatch shows up only
    // inside the container.
    configure(config + "TMUX_PODMAN_QUELVANE_SHA256=" + std::string(64, '0') + "\n");
    p.mkdir("projects/other");
    // Creation still succeeds, because the status covers starting the tmux session and not what
    // its command does later.
    ASSERT_EQ(qt.run({"--new", "other"}).status, 0);
    std::string pane;
    EXPECT_TRUE(qv::testing::wait_until(
        [&] {
            pane.clear();
            // The pane can still be read after the failure, since the window command ends in exec
            // bash and keeps the window open.
            tmux.run({"capture-pane", "-p", "-t", "=other:"}, &pane);
            return pane.find("/tmp/quelvane.tar.gz: FAILED") != std::string::npos;
        },
        30s))
        << pane;
    // The log is only appended to, so everything past the old length comes from this launch. The
    // failed check ends the && chain, so tar, chmod and quelvane must not appear.
    std::string after = p.read("container.log").substr(before.size());
    EXPECT_EQ(after, "curl\narg=-L\narg=-o\narg=/tmp/quelvane.tar.gz\narg=" + url + "\n")
        << "nothing but the download may run";
}

TEST_F(RemoteE2E, ProjectsListTheRemoteFoldersTerminalSafe) {
    // An empty base folder is a successful listing without names, hence status 0.
    Outcome empty = qt.run({"--projects"});
    EXPECT_EQ(empty.out, "No projects found.\n");
    EXPECT_EQ(empty.status, 0);

    std::vector<std::string> names{
        "alpha",           "it's",   "say \"hi\"",  "$(touch pwned1)", "`touch pwned2`",
        "a; touch pwned3", "x && y", "two  spaces", "#hash",           "semi;"};
    for (const auto& n : names) p.mkdir("projects/" + n);
    // Not added to the expected names: entries beginning with a dot are left out of the list.
    p.mkdir("projects/.hidden");
    // A name that would set the terminal's title is shown escaped.
    p.mkdir("projects/t\x1b]0;owned\x07");
    // The escape and bell bytes are expected as visible text, \x1b and \x07, so the terminal
    // receives no control sequence.
    names.push_back("t\\x1b]0;owned\\x07");
    Outcome o = qt.run({"--projects"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    auto listed = qv::split(o.out, '\n');
    // The output ends in a line break, so the split leaves one empty piece at the end, which is
    // removed before comparing.
    ASSERT_EQ(listed.back(), "");
    listed.pop_back();
    // Both sides are sorted because the order ls gives depends on the locale of the remote side.
    std::sort(listed.begin(), listed.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listed, names);
    EXPECT_EQ(pwned_files(), std::vector<std::string>{});
}

// A key the host does not accept: ssh's reason beneath the usual text, and
// a failure.
TEST_F(RemoteE2E, AKeyTheHostRefusesFailsWithTheReason) {
    // A newly generated key that the server has not been told to accept.
    const std::string other = p / "other_key";
    qv::RunResult made;
    ASSERT_TRUE(qv::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other}, {}, {}, &made));
    ASSERT_TRUE(made.status.exited() && made.status.code() == 0) << made.err;
    std::string destination = sshd->destination();
    // The destination text includes the path of the accepted key. Replacing just that part keeps
    // the host and the other options the same, so the key is the one thing that differs.
    std::size_t at = destination.find(sshd->key_path());
    ASSERT_NE(at, std::string::npos);
    destination.replace(at, sshd->key_path().size(), other);
    configure("TMUX_REMOTE_HOST=" + destination + "\nTMUX_REMOTE_BASE=" + (p / "projects") + "\n");
    p.mkdir("projects/alpha");
    Outcome o = qt.run({"--projects"});
    EXPECT_EQ(o.status, 1);
    // Standard output is the same as for an empty folder; the exit status and the reason on
    // standard error tell the two apart.
    EXPECT_EQ(o.out, "No projects found.\n");
    EXPECT_NE(o.err.find("Permission denied (publickey"), std::string::npos) << o.err;
}

TEST_F(RemoteE2E, EnterCreatesOnceThenAttaches) {
    p.mkdir("projects/web");
    // The first round has to create the session, and the second has to find it and only attach.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto client = qt.on_terminal({"--enter", "web", "debian"});
        ASSERT_TRUE(client);
        // The keys below mean something only to an attached tmux client, so they are not sent
        // before the attachment is seen.
        ASSERT_TRUE(wait_attached("web", true)) << client->output();
        // Ctrl-B then d, tmux's default keys for detaching. The literal is split because "\x02d"
        // would be read as the single hexadecimal escape 0x2d.
        client->write(
            "\x02"
            "d");
        auto st = client->wait(20s);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->shell_code(), 0);
        bool announced =
            client->output().find("Session 'web' created (quelvane-debian)") != std::string::npos;
        // The creation message may appear in round 0 only.
        EXPECT_EQ(announced, round == 0) << client->output();
    }
    EXPECT_EQ(unshare_record(1), started_in(p / "projects/web", "quelvane-debian"));
    ;
    EXPECT_EQ(records(p.read("unshare.log")).size(), 1u);
}

TEST_F(RemoteE2E, RestartKillsAndCreatesAgain) {
    p.mkdir("projects/web");
    ASSERT_EQ(qt.run({"--new", "web"}).status, 0);
    // Waits for the first start to be recorded. If the restart killed the session earlier, that
    // record might never be written and the numbering below would be off.
    unshare_record(1);
    Outcome o = qt.run({"--restart", "web", "--mode", "debian"});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "\xE2\x9C\x93 Session 'web' created (quelvane-debian)\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(unshare_record(2), started_in(p / "projects/web", "quelvane-debian"));
    ;

    p.mkdir("projects/ghost");
    // No session of this name exists, so there is nothing to kill: the user gets a warning, and
    // the command goes on to create the session and succeed.
    Outcome fresh = qt.run({"--restart", "ghost"});
    EXPECT_EQ(fresh.err, "Warning: session 'ghost' may not exist, creating fresh\n");
    EXPECT_EQ(fresh.out, "\xE2\x9C\x93 Session 'ghost' created (quelvane-alpine)\n");
    EXPECT_EQ(fresh.status, 0);
    // Record 3, because the two starts of "web" are already in the same log.
    EXPECT_EQ(unshare_record(3), started_in(p / "projects/ghost", "quelvane-alpine"));
    ;
}

}  // namespace
}  // namespace tmux_e2e
