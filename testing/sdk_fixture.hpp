// What the container tests of quelvane-sdk share: a user (the unprivileged
// test user when the tests run as root) with a home and a runtime home for
// quelvane-unshare, the built programs first on PATH, and an image whose
// `quelvane-agent` records the arguments it receives.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/io.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"
#include "testing/test_image.hpp"

namespace sdk::e2e {

namespace fs = std::filesystem;
using qv::testing::contains;
using qv::testing::Invocation;
using qv::testing::Outcome;

// The agent program of the test image. It writes its arguments, each ended
// by a NUL, to /workspace/<session id>.args and the AGENTS_REPO_URL it sees
// to /workspace/<session id>.repo-env, says "agent <name> ran", and
// exits with the status held in /persist/exit_status (0 without it). With
// --tui it first waits for a line of input and says "tui-input:<line>"; the
// agent named "ctrlc" then says "waiting-for-ctrl-c" once its trap is set and
// stays until Ctrl-C, which it reports as "got-ctrl-c". The agent named
// "sleeper" just sleeps.
inline const char* kRecordingAgent = R"sh(#!/bin/sh
sid=none; prev=; tui=0
for a in "$@"; do
  [ "$prev" = --session-id ] && sid=$a
  [ "$a" = --tui ] && tui=1
  prev=$a
done
for a in "$@"; do printf '%s\000' "$a"; done > "/workspace/$sid.args"
printf '%s' "${AGENTS_REPO_URL-unset}" > "/workspace/$sid.repo-env"
echo "agent $1 ran"
[ "$1" = sleeper ] && exec sleep 60
if [ "$tui" = 1 ]; then
  while IFS= read -r line; do [ -n "$line" ] && { echo "tui-input:$line"; break; }; done
fi
if [ "$1" = ctrlc ]; then
  trap 'echo got-ctrl-c; exit 5' INT
  echo waiting-for-ctrl-c
  while :; do sleep 1; done
fi
[ -f /persist/exit_status ] && exit "$(cat /persist/exit_status)"
exit 0
)sh";

// The image, built once per test program; readable by every user.
inline const std::string& agent_image() {
    static qv::testing::TempProject dir;  // removed when the test program ends
    static std::string path = [] {
        std::string script = dir.write("quelvane-agent", kRecordingAgent, 0755);
        qv::testing::TestImageOptions opts;
        opts.add = {{script, "usr/local/bin/quelvane-agent"}};
        std::string p = dir / "agent-image.tar";
        qv::testing::build_test_image(p, opts);
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(p.c_str(), 0644);
        return p;
    }();
    return path;
}

// One user of the runner: its home (HOME), the runtime home of
// quelvane-unshare in it, and a folder for anything else a test needs; runs
// of quelvane-sdk there, with the built programs first on PATH.
struct Sandbox : qv::testing::Runner {
    qv::testing::TempProject p;
    std::string home, qv_home, work;

    explicit Sandbox(bool as_unprivileged_user = true) {
        home = p.mkdir("home");
        qv_home = p.mkdir("home/unshare");
        work = p.mkdir("home/project");
        program = "quelvane-sdk";
        unprivileged = as_unprivileged_user;
        cwd = work;
        const char* path = std::getenv("PATH");
        env = {{"PATH", std::string(QV_BIN_DIR) + ":" + (path ? path : "/usr/bin:/bin")},
               {"HOME", home},
               {"QUELVANE_HOME", qv_home},
               {"AGENTS_REPO_URL", std::nullopt}};
        if (unprivileged) qv::testing::give_to_unprivileged(home);
    }
    ~Sandbox() {
        for (const std::string& left : qv::testing::unshare_leftovers(qv_home))
            ADD_FAILURE() << "work directory left behind: " << left;
    }

    // The arguments the agent of a session recorded, none when it did not run.
    std::optional<std::vector<std::string>> recorded(const std::string& session,
                                                     const std::string& instances = "") const {
        auto text = qv::read_file((instances.empty() ? home + "/task_instances" : instances) + "/" + session +
                                  ".args");
        if (!text) return std::nullopt;
        std::vector<std::string> words = qv::split(*text, '\0');
        if (!words.empty() && words.back().empty()) words.pop_back();
        return words;
    }

    // Makes the agent exit with this status.
    void agent_exit_status(int status) const {
        std::string dir = home + "/.quelvane/agents";
        fs::create_directories(dir);
        std::ofstream(dir + "/exit_status") << status << "\n";
        if (unprivileged) qv::testing::give_to_unprivileged(home + "/.quelvane");
    }
};

}  // namespace sdk::e2e
