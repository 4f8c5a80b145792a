// A private tmux server per test: its socket lives under its own
// TMUX_TMPDIR, so neither the user's server nor another test's is touched.
// Programs under test reach it through env(); the test itself through run().
// The server (and every pane's process) is killed when the object goes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing {

class TmuxServer {
  public:
    // dir becomes TMUX_TMPDIR (created when missing).
    explicit TmuxServer(const std::string& dir);
    ~TmuxServer();
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    const std::string& tmpdir() const { return dir_; }

    // Environment overrides for a program that should use this server:
    // TMUX_TMPDIR set, TMUX (an enclosing tmux client's socket) removed.
    std::map<std::string, std::optional<std::string>> env() const;

    // Runs tmux against this server; the exit status (-1 when tmux could
    // not be started). out, when given, gets standard output.
    int run(const std::vector<std::string>& args, std::string* out = nullptr) const;

    // One format value of a target, e.g. value("=s:", "#{pane_start_command}").
    std::string value(const std::string& target, const std::string& format) const;

    // Kills the server now (also done by the destructor).
    void kill();

  private:
    std::string dir_;
};

}  // namespace qv::testing
