// A session on a "remote host" that runs the real quelvane-unshare of this
// build: the private sshd on loopback, the busybox test image served by a
// loopback file server, the project folder on the remote side. What the
// user sees in the pane is what the tests read.
#include <sys/utsname.h>

#include <filesystem>

#include "testing/http_file_server.hpp"
#include "testing/test_image.hpp"
#include "testing/tmux_fixture.hpp"

namespace tmux_e2e {
namespace {

namespace fs = std::filesystem;

// The image's entrypoint says where the container starts, then hands over
// to the login shell.
const char kEntrypoint[] = "#!/bin/sh\necho \"container up in $(pwd)\"\nexec \"$@\"\n";

std::string node_name() {
    utsname u{};
    ::uname(&u);
    return u.nodename;
}

class ContainerE2E : public TmuxE2E {
  protected:
    void SetUp() override {
        TmuxE2E::SetUp();
        p.mkdir("images");
        qv::testing::TestImageOptions image;
        image.entrypoint = kEntrypoint;
        qv::testing::build_test_image(p / "images/quelvane-alpine.tar", image);
        images = std::make_unique<qv::testing::HttpFileServer>(p / "images");
        runtime_home = p.mkdir("remote-runtime");
        sshd = std::make_unique<qv::testing::SshdServer>(
            p / "remote", std::map<std::string, std::string>{{"IMAGE_BASE_URL", images->url("/")},
                                                             {"QUELVANE_HOME", runtime_home}});
        fs::create_symlink(qv::testing::bin_path("quelvane-unshare"),
                           sshd->remote_bin() + "/quelvane-unshare");
        configure("TMUX_REMOTE_HOST=" + sshd->destination() + "\nTMUX_REMOTE_BASE=" + (p / "projects") +
                  "\n");
    }

    std::string pane(const std::string& session) const {
        std::string out;
        tmux.run({"capture-pane", "-p", "-J", "-t", "=" + session + ":"}, &out);
        return out;
    }
    bool wait_pane(const std::string& session, const std::string& text) const {
        return qv::testing::wait_until([&] { return pane(session).find(text) != std::string::npos; }, 120s);
    }
    // What runs left under the runtime home's "work" (its spare folders
    // aside), and how many of those are the records of runs.
    std::vector<std::string> work_dirs() const { return qv::testing::unshare_leftovers(runtime_home); }
    std::size_t run_records() const {
        std::size_t n = 0;
        for (const std::string& path : work_dirs())
            if (fs::path(path).filename().string().find('.') == std::string::npos) ++n;
        return n;
    }

    std::unique_ptr<qv::testing::HttpFileServer> images;
    std::string runtime_home;
};

TEST_F(ContainerE2E, TheProjectIsTheWorkspaceAndTheEndShows) {
    p.write("projects/my app/hello-from-project.txt", "hello\n");
    Outcome o = qt.run({"--new", "my app"});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "\xE2\x9C\x93 Session 'my app' created (quelvane-alpine)\n");
    ASSERT_EQ(o.status, 0);
    ASSERT_TRUE(wait_pane("my app", "container up in /workspace")) << pane("my app");

    Outcome ls = qt.run({"--send", "my app", "ls /workspace; echo listed"});
    EXPECT_EQ(ls.out, "\xE2\x9C\x93 Sent to 'my app'\n");
    EXPECT_EQ(ls.status, 0) << ls.err;
    ASSERT_TRUE(wait_pane("my app", "hello-from-project.txt\nlisted")) << pane("my app");
    // The container writes into the project itself.
    qt.run({"--send", "my app", "echo from-container > made-inside.txt"});
    EXPECT_TRUE(qv::testing::wait_until(
        [&] { return p.read("projects/my app/made-inside.txt") == "from-container\n"; }, 60s));

    // The remote side ends: the pane says so and becomes a local shell,
    // which --send leaves alone.
    ASSERT_EQ(qt.run({"--send", "my app", "exit 3"}).status, 0);
    ASSERT_TRUE(
        wait_pane("my app", "remote session ended (status 3); this is a local shell on " + node_name()))
        << pane("my app");
    EXPECT_TRUE(qv::testing::wait_until(
        [&] { return tmux.value("=my app:", "#{pane_current_command}") == "bash"; }, 30s));
    Outcome refused = qt.run({"--send", "my app", "touch pwned-local"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(
        refused.err,
        "Error: session 'my app' is no longer connected to the remote host (its pane runs bash); nothing was "
        "sent. Attach to it to use the local shell.\n");
    EXPECT_EQ(pane("my app").find("pwned-local"), std::string::npos);
    EXPECT_TRUE(has_session("my app")) << "the session stays";
    EXPECT_TRUE(qv::testing::wait_until([&] { return work_dirs().empty(); }, 60s));
}

TEST_F(ContainerE2E, KillingALiveSessionLeavesNoWorkFolder) {
    p.mkdir("projects/web");
    ASSERT_EQ(qt.run({"--new", "web"}).status, 0);
    ASSERT_TRUE(wait_pane("web", "container up in /workspace")) << pane("web");
    ASSERT_EQ(run_records(), 1u);
    Outcome k = qt.run({"--kill", "web"});
    EXPECT_EQ(k.out, "\xE2\x9C\x93 Session 'web' killed\n");
    EXPECT_EQ(k.status, 0);
    // The hang-up reaches quelvane-unshare through ssh and sshd; it cleans up.
    EXPECT_TRUE(qv::testing::wait_until([&] { return work_dirs().empty(); }, 60s)) << work_dirs().front();
}

}  // namespace
}  // namespace tmux_e2e
