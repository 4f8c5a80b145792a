// What the end-to-end tests of quelvane-tmux share: a temporary project with
// its own HOME and configuration file, a private tmux server, and running
// the built program against both.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "testing/pty_child.hpp"
#include "testing/run_binary.hpp"
#include "testing/sshd_fixture.hpp"
#include "testing/temp_project.hpp"
#include "testing/tmux_server.hpp"
#include "testing/wait.hpp"

namespace tmux_e2e {

using namespace std::chrono_literals;
using qv::testing::Invocation;
using qv::testing::Outcome;

class TmuxE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        p.mkdir("home");
        p.mkdir("projects");
        // The program runs in the project with this test's tmux server, HOME
        // and a POSIX shell for the windows.
        qt.program = "quelvane-tmux";
        qt.cwd = p.path();
        qt.env = tmux.env();
        qt.env["HOME"] = p / "home";
        qt.env["SHELL"] = "/bin/sh";
        qt.env["TERM"] = "xterm-256color";
        // The shared ssh connections of this test live here, and end with it.
        qt.env["XDG_RUNTIME_DIR"] = p.mkdir("run");
    }
    void TearDown() override { qv::testing::close_ssh_masters(p / "run"); }

    // The project's quelvane-env.txt (the file the program reads last).
    void configure(const std::string& lines) const { p.write(".quelvane/quelvane-env.txt", lines); }

    // A session made by tmux itself, running cmd. name is tmux's argument:
    // '#' doubled, a final ';' preceded by a backslash.
    void make_session(const std::string& name, const std::string& cmd = "cat") const {
        ASSERT_EQ(tmux.run({"new-session", "-d", "-s", name, cmd}), 0) << name;
    }

    bool has_session(const std::string& exact) const {
        std::string out;
        tmux.run({"list-sessions", "-F", "#{session_name}"}, &out);
        for (const auto& line : qv::split(out, '\n'))
            if (line == exact) return true;
        return false;
    }

    // Waits until the session has (or no longer has) an attached client.
    bool wait_attached(const std::string& name, bool attached) const {
        return qv::testing::wait_until(
            [&] { return tmux.value("=" + name + ":", "#{session_attached}") == (attached ? "1" : "0"); },
            20s);
    }

    // Every regular file below the project whose name starts with "pwned":
    // evidence of a command that nobody asked for. Hostile names write there
    // with "cd; touch pwnedN": every shell involved has its HOME in here.
    std::vector<std::string> pwned_files() const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(p.path())) {
            if (e.is_regular_file() && e.path().filename().string().rfind("pwned", 0) == 0)
                found.push_back(e.path().string());
        }
        return found;
    }

    qv::testing::TempProject p;
    // Declared after the project and before the tmux server, so the server
    // (with the ssh clients in its windows) goes first, then sshd.
    std::unique_ptr<qv::testing::SshdServer> sshd;
    qv::testing::TmuxServer tmux{p / "tmux"};
    qv::testing::Runner qt;
};

}  // namespace tmux_e2e
