/*
 * Checks the text-building half of session creation by calling mode_argument, plan_launch and
 * window_command on Settings held in memory, so no tmux, ssh or shell is started. defaults() gives
 * each case a fresh configuration, and a test then changes just the fields it is about. The plan
 * from plan_launch is fed straight into window_command, as create_session does, and the result is
 * mostly compared whole, so a moved space or quote fails.
 */
#include "tmux/launch.hpp"

#include <gtest/gtest.h>

namespace tmux {
namespace {

// Returned by value, so a change in one test cannot leak into another. The podman registry,
// archive address and digest are not set here; PodmanMode has to fill them in.
Settings defaults() {
    Settings s;
    s.remote_host = "dev@box";
    s.remote_base = "/Volumes/GitHub";
    s.launch_mode = "unshare";
    s.default_distro = kDefaultDistro;
    s.podman_image = kDefaultPodmanImage;
    s.podman_tls_verify = kDefaultPodmanTlsVerify;
    s.podman_volume = kDefaultPodmanVolume;
    return s;
}

TEST(ModeArgument, FollowsThePositionRules) {
    using V = std::vector<std::string>;
    static const struct {
        V after;
        std::optional<std::string> mode;
    } cases[] = {
        {{}, std::nullopt},
        {{"podman"}, "podman"},
        {{"--mode"}, std::nullopt},  // a lone --mode begins with '-'
        {{"-x"}, std::nullopt},
        {{"--mode", "debian"}, "debian"},
        {{"--mode", "-odd"}, "-odd"},  // taken whatever it begins with
        {{"alpine", "ignored"}, "alpine"},
        {{"-v", "debian"}, std::nullopt},
        {{"--mode", "x", "y", "z"}, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.after));
        // Comparing optionals keeps "no mode" apart from an empty mode string, which a plain
        // string comparison could not do.
        EXPECT_EQ(mode_argument(c.after), c.mode);
    }
}

TEST(PlanLaunch, PicksModeAndDistro) {
    static const struct {
        // The optional tells an absent mode from an empty one; the cases show that both fall back
        // to launch_mode.
        std::optional<std::string> mode;
        const char* launch_mode;
        bool podman;
        // Empty for podman, because a podman plan leaves distro unset and carries only the label.
        const char* distro;
        const char* label;
    } cases[] = {
        {"Podman", "unshare", true, "", "podman"},
        {"PODMAN", "unshare", true, "", "podman"},
        {"unshare", "podman", false, "quelvane-alpine", "quelvane-alpine"},
        {"UnShare", "unshare", false, "quelvane-alpine", "quelvane-alpine"},
        {"debian", "podman", false, "quelvane-debian", "quelvane-debian"},
        {std::nullopt, "podman", true, "", "podman"},
        {std::nullopt, "PodMan", true, "", "podman"},
        {"", "podman", true, "", "podman"},
        // A distro name in TMUX_LAUNCH_MODE does not pick that distro.
        {std::nullopt, "debian", false, "quelvane-alpine", "quelvane-alpine"},
        {std::nullopt, "", false, "quelvane-alpine", "quelvane-alpine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode.value_or("(none)") + " / " + c.launch_mode);
        Settings s = defaults();
        s.launch_mode = c.launch_mode;
        // The view points into the string held by the static table, which outlives the call.
        std::optional<std::string_view> m;
        if (c.mode) m = *c.mode;
        LaunchPlan p = plan_launch(m, s);
        EXPECT_EQ(p.podman, c.podman);
        EXPECT_EQ(p.distro, c.distro);
        EXPECT_EQ(p.label, c.label);
    }

    Settings s = defaults();
    s.default_distro = "my-distro";
    EXPECT_EQ(plan_launch(std::nullopt, s).distro, "my-distro");
    // The prefix "quelvane-" takes 9 bytes and the mode is cut to 118, so 200 letters end as 9 +
    // 118 = 127 bytes, the same limit that a configured distro has.
    std::string long_mode(200, 'm');
    LaunchPlan p = plan_launch(long_mode, s);
    EXPECT_EQ(p.distro, "quelvane-" + std::string(118, 'm'));
    EXPECT_EQ(p.distro.size(), 127u);
}

// When ssh ends, the pane says so before the local shell takes over.
const std::string kBanner =
    "; qv_status=$?; printf '\\n\\033[33mremote session ended (status %s); this is a local shell on "
    "%s\\033[0m\\n' \"$qv_status\" \"$(uname -n)\"; exec bash";

TEST(WindowCommand, UnshareMode) {
    Settings s = defaults();
    // Two layers of quoting show here. The project becomes 'web' for the remote shell, then each
    // of those quotes becomes '\'' because the whole remote command sits inside single quotes for
    // the window's shell.
    EXPECT_EQ(window_command(plan_launch("debian", s), "web", s),
              "ssh -t dev@box 'cd /Volumes/GitHub/'\\''web'\\'' && quelvane-unshare --bind \"$PWD\" "
              "'\\''quelvane-debian'\\'''" +
                  kBanner);
    // The configured distro and base are the user's text for the remote shell.
    s.default_distro = "quelvane-alpine --verbose";
    // The base stays outside the project's quotes, so the remote shell can still expand the tilde.
    s.remote_base = "~/src";
    // The remote shell has to read 'it'\''s'. The outer layer turns each of its five quotes into
    // '\'' and leaves the backslash as it is, since a backslash is literal within single quotes.
    EXPECT_EQ(window_command(plan_launch(std::nullopt, s), "it's", s),
              "ssh -t dev@box 'cd ~/src/'\\''it'\\''\\'\\'''\\''s'\\'' && quelvane-unshare --bind \"$PWD\" "
              "quelvane-alpine --verbose'" +
                  kBanner);
}

TEST(WindowCommand, PodmanMode) {
    Settings s = defaults();
    s.podman_registry = "registry.example";
    s.podman_url = "https://files.example/quelvane.tar.gz";
    // Given in capitals while the expected command has it in small letters: window_command lowers
    // the digest before writing the sha256sum line.
    s.podman_sha256 = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    EXPECT_EQ(
        window_command(plan_launch("podman", s), "web", s),
        "ssh -t dev@box 'podman run --tls-verify=true -it --rm -v /Volumes/GitHub:/Volumes/GitHub "
        "-w /Volumes/GitHub/'\\''web'\\'' registry.example/fernwick:latest /bin/bash -c \"curl -L -o "
        "/tmp/quelvane.tar.gz "
        "https://files.example/quelvane.tar.gz && echo "
        "'\\''9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08  /tmp/quelvane.tar.gz'\\'' "
        "| sha256sum -c - && tar -xzf /tmp/quelvane.tar.gz -C /usr/local/bin "
        "--strip-components=1 && chmod +x /usr/local/bin/quelvane && cd /Volumes/GitHub/'\\''web'\\'' "
        "&& quelvane\"'" +
            kBanner);
    // The extra arguments go in unquoted between the working folder and the image, so this text
    // reaches podman as two arguments.
    s.podman_extra_args = "--network host";
    s.podman_tls_verify = "false";
    std::string cmd = window_command(plan_launch("podman", s), "web", s);
    EXPECT_NE(cmd.find("--tls-verify=false -it --rm -v /Volumes/GitHub:/Volumes/GitHub -w "
                       "/Volumes/GitHub/'\\''web'\\'' --network host registry.example/fernwick:latest"),
              std::string::npos)
        << cmd;
}

}  // namespace
}  // namespace tmux
