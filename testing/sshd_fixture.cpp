/*
 * Runs an sshd on the loopback address that tests can log in to. The constructor lays out the
 * folders, creates and authorizes the keys, then calls start(), which writes a configuration,
 * spawns the daemon and accepts it only after a real login through run(). That login uses
 * destination(), which is built from the port, key and user, so those must be set first. The
 * destructor stops the daemon. close_ssh_masters() is independent of the class and looks only at
 * sockets in a folder.
 */
#include "testing/sshd_fixture.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/io.hpp"
#include "common/text.hpp"
#include "testing/wait.hpp"

namespace qv::testing {

namespace fs = std::filesystem;

namespace {

// An absolute path is required: sshd re-executes itself and refuses to start when called by a
// relative one.
constexpr const char* kSshd = "/usr/sbin/sshd";

// Creates path and path.pub. With null input, ssh-keygen's question about overwriting an existing
// key cannot be answered, so path should not exist yet.
void keygen(const std::string& path) {
    RunResult r;
    SpawnOptions o;
    o.in = Stdio::null();
    o.out = Stdio::pipe();
    o.err = Stdio::pipe();
    std::string err;
    if (!run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "quelvane-test", "-f", path}, o, {}, &r,
             &err, 30000) ||
        r.status.code() != 0)
        throw std::runtime_error("ssh-keygen failed: " + err + r.err);
}

bool port_answers(int port) {
    return connect_loopback(port).valid();
}

}  // namespace

SshdServer::SshdServer(const std::string& dir, const std::map<std::string, std::string>& env) : dir_(dir) {
    // {A: 1, B: 2} becomes " A=1 B=2"; the leading blank separates it from the HOME value it
    // follows in the SetEnv line.
    for (const auto& [name, value] : env) extra_env_ += " " + name + "=" + value;
    bin_ = dir_ + "/bin";
    home_ = dir_ + "/home";
    fs::create_directories(bin_);
    fs::create_directories(home_);
    fs::create_directories(dir_ + "/sshd");
    if (passwd* pw = ::getpwuid(::getuid())) user_ = pw->pw_name;
    if (user_.empty()) throw std::runtime_error("sshd fixture: the current user has no name");
    // sshd insists on its privilege separation folder when run as root.
    if (::geteuid() == 0 && ::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("sshd fixture: cannot create /run/sshd");

    keygen(dir_ + "/sshd/host_key");
    key_ = dir_ + "/sshd/user_key";
    keygen(key_);
    auto pub = read_file(key_ + ".pub");
    std::string werr;
    if (!pub || !write_file_atomic(dir_ + "/sshd/authorized_keys", *pub, &werr, 0600))
        throw std::runtime_error("sshd fixture: authorized_keys: " + werr);
    // Must come last, because the trial login needs user_, key_ and authorized_keys. If it throws,
    // the destructor does not run, so start() ends a failed sshd itself.
    start();
}

void SshdServer::start() {
    std::string log_path = dir_ + "/sshd/log";
    std::string last_log;
    // A free port can be taken between finding it and binding it; try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_loopback_port();
        std::string config = strprintf(
            "ListenAddress 127.0.0.1:%d\n"
            "HostKey %s/sshd/host_key\n"
            "AuthorizedKeysFile %s/sshd/authorized_keys\n"
            "PidFile none\n"
            "StrictModes no\n"
            "UsePAM no\n"
            "PermitRootLogin prohibit-password\n"
            "PasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\n"
            "PrintMotd no\n"
            "PrintLastLog no\n"
            "UseDNS no\n"
            "LogLevel ERROR\n"
            "SetEnv PATH=%s:/usr/local/bin:/usr/bin:/bin HOME=%s%s\n",
            port_, dir_.c_str(), dir_.c_str(), bin_.c_str(), home_.c_str(), extra_env_.c_str());
        std::string werr;
        if (!write_file_atomic(dir_ + "/sshd/sshd_config", config, &werr, 0600))
            throw std::runtime_error("sshd fixture: config: " + werr);

        // O_TRUNC empties the log for each attempt, so the final error quotes only the last one.
        UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        SpawnOptions o;
        o.in = Stdio::null();
        o.out = Stdio::from_fd(log.get());
        o.err = Stdio::from_fd(log.get());
        o.new_session = true;
        std::string err;
        // -D keeps sshd in the foreground, so the child handle stays that of the daemon; -e sends
        // its messages to standard error, and so to the log.
        auto child = spawn({kSshd, "-D", "-e", "-f", dir_ + "/sshd/sshd_config"}, o, &err);
        if (!child) throw std::runtime_error("sshd fixture: " + err);
        sshd_ = std::move(*child);
        // An early exit of sshd also ends the wait, so a lost port does not cost the full 10
        // seconds.
        bool up = wait_until([&] { return !sshd_.running() || sshd_.poll() || port_answers(port_); },
                             std::chrono::seconds(10));
        // Another process may be the one answering on the port; only a login with this fixture's
        // key shows that it is our sshd.
        if (up && sshd_.running() && run("true") == 0) return;
        last_log = read_file(log_path).value_or("");
        sshd_.kill(SIGKILL, true);
        sshd_.wait();
    }
    throw std::runtime_error("sshd fixture: sshd did not come up: " + last_log);
}

SshdServer::~SshdServer() {
    if (!sshd_.running()) return;
    sshd_.kill(SIGTERM, true);
    // SIGTERM gets five seconds; SIGKILL cannot be ignored, so the final wait ends.
    if (!wait_until([&] { return sshd_.poll().has_value(); }, std::chrono::seconds(5)))
        sshd_.kill(SIGKILL, true);
    sshd_.wait();
}

std::string SshdServer::destination() const {
    return strprintf(
        "-F /dev/null -p %d -i %s -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
        "-o BatchMode=yes -o LogLevel=ERROR %s@127.0.0.1",
        port_, key_.c_str(), user_.c_str());
}

int SshdServer::run(const std::string& command, std::string* out) const {
    SpawnOptions o;
    o.in = Stdio::null();
    o.out = Stdio::pipe();
    o.err = Stdio::null();
    RunResult r;
    // The command travels as $0, so the local shell does not interpret its quotes or variables;
    // the remote shell does. destination() is split into words here, so the key path must hold no
    // blanks. A result of 255 can also be ssh's own failure.
    if (!qv::run({"/bin/sh", "-c", "ssh " + destination() + " \"$0\"", command}, o, {}, &r, nullptr, 30000))
        return -1;
    if (out) *out = r.out;
    return r.status.shell_code();
}

void close_ssh_masters(const std::string& dir) {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
        if (!e.is_socket()) continue;
        SpawnOptions o;
        o.in = Stdio::null();
        o.out = Stdio::null();
        o.err = Stdio::null();
        RunResult r;
        // The control socket selects the connection; "master" only fills the host argument that
        // ssh demands. The result is ignored, so a socket nobody serves does no harm.
        run({"ssh", "-F", "/dev/null", "-o", "ControlPath=" + e.path().string(), "-O", "exit", "master"}, o,
            {}, &r, nullptr, 30000);
    }
}

}  // namespace qv::testing
