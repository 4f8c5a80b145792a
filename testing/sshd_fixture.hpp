// A private sshd on 127.0.0.1 that stands in for a remote host: a throw-away
// host key and user key, a free port, logins only for the current user with
// that key. Remote sessions get a PATH that starts with remote_bin(), where
// tests put recording stand-ins, and HOME set to remote_home(), so nothing of
// the real home's shell start-up files runs.
//
//   qv::testing::TempProject p;
//   qv::testing::SshdServer sshd(p / "remote");
//   p.write("remote/bin/podman", "#!/bin/sh\n...", 0755);   // remote_bin()
//   env["..._HOST"] = sshd.destination();   // "-F /dev/null -p PORT -i KEY ... root@127.0.0.1"
//
// Running as root needs /run/sshd (sshd's privilege separation folder); it is
// created when missing and left in place, as the openssh-server package
// would have it.
#pragma once

#include <map>
#include <string>

#include "common/process.hpp"

namespace qv::testing {

class SshdServer {
  public:
    // Creates dir (and bin/, home/, sshd/ in it) and starts sshd. Throws
    // std::runtime_error with sshd's log when it does not come up.
    // env: further variables of remote sessions (plain values, no blanks).
    explicit SshdServer(const std::string& dir, const std::map<std::string, std::string>& env = {});
    // Stops sshd and waits for it.
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& key_path() const { return key_; }
    // First on the PATH of remote sessions.
    const std::string& remote_bin() const { return bin_; }
    // HOME of remote sessions.
    const std::string& remote_home() const { return home_; }

    // The ssh options and destination as a user writes them after "ssh":
    // no user configuration, the port, the key, no host key prompts or
    // password questions, quiet, USER@127.0.0.1.
    std::string destination() const;

    // Runs a command on the remote side through ssh; its exit status, or -1
    // when ssh could not be started. out, when given, gets standard output.
    int run(const std::string& command, std::string* out = nullptr) const;

  private:
    void start();

    std::string dir_, bin_, home_, key_, user_;
    std::string extra_env_;  // " NAME=VALUE" for each further variable
    int port_ = 0;
    Child sshd_;
};

// Ends every ssh master connection whose socket lies in dir (a program's
// shared connections outlive it by design; a test ends them itself).
void close_ssh_masters(const std::string& dir);

}  // namespace qv::testing
