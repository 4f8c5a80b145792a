#include "sdk/print_mode.hpp"

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "common/io.hpp"
#include "common/stop_signal.hpp"
#include "common/time.hpp"
#include "sdk/message_files.hpp"
#include "sdk/messages.hpp"
#include "sdk/pty.hpp"
#include "sdk/signals.hpp"

namespace sdk {

namespace {

constexpr long kSessionWaitMs = 15000;
constexpr long kSessionPollMs = 50;
constexpr long kFollowPollMs = 100;
constexpr long kFinishWaitMs = 5000;

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Tells the follow loop the moment something lands in the session
// directory, so a message is printed when it appears rather than at the next
// 100 ms tick. The tick stays: it is all there is when the kernel offers no
// notification, or after the directory was replaced (a watch follows the
// inode, so it is set again on the next pass).
class DirWatch {
  public:
    explicit DirWatch(std::string dir) : dir_(std::move(dir)) {
        fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        rewatch();
    }
    int fd() const { return fd_.get(); }
    void rewatch() {
        if (!fd_ || watching_) return;
        watching_ =
            ::inotify_add_watch(fd_.get(), dir_.c_str(),
                                IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) >= 0;
    }
    // Reads the waiting events; notes when the watch ended.
    void consume() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd_.get(), buf, sizeof buf);
            if (n <= 0) return;
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    if (watching_ && (ev->mask & IN_MOVE_SELF)) {
                        // Moved away: stop watching the old place.
                        ::inotify_rm_watch(fd_.get(), ev->wd);
                    }
                    watching_ = false;
                }
                p += sizeof(inotify_event) + ev->len;
            }
        }
    }

  private:
    std::string dir_;
    qv::UniqueFd fd_;
    bool watching_ = false;
};

int exit_status(const qv::ExitStatus& st) {
    if (st.signaled()) {
        int sig = qv::stop_signal();
        return sig ? 128 + sig : 1;
    }
    return st.code();
}

// The agent's end: the status it already has, or up to 5 seconds for it to
// exit by itself, then SIGTERM.
int finish(PtyProcess& agent) {
    std::optional<qv::ExitStatus> st = agent.child.poll();
    if (!st) st = agent.wait_for(kFinishWaitMs);
    if (!st) st = agent.terminate();
    signals::clear_child();
    agent.master.reset();
    return exit_status(*st);
}

}  // namespace

std::string session_dir(const std::string& session_id) {
    return ".quelvane/sessions/" + session_id;
}

int run_print_mode(const Options& opts, const std::string& prompt, const std::string& session_id) {
    const std::string dir = session_dir(session_id);
    // A failure shows as the wait for the directory running out.
    qv::make_dirs(dir);

    std::vector<std::string> args{"--headless", "--session-id", session_id, "-p", prompt};
    if (opts.model) args.insert(args.end(), {"-m", *opts.model});
    if (opts.provider) args.insert(args.end(), {"--provider", *opts.provider});
    PtyProcess agent;
    if (int rc = start_on_pty(find_program("qv"), args, &agent)) return rc;
    std::fprintf(stderr, msg::kPrintStarted, qv::ansi::kCyan, qv::ansi::kReset,
                 static_cast<int>(agent.child.pid()), session_id.c_str());
    std::fflush(stderr);

    // Wait for the session directory.
    const long long started = qv::monotonic_ms();
    for (;;) {
        if (qv::stop_signal()) return finish(agent);
        agent.drain();
        if (is_directory(dir)) break;
        if (qv::monotonic_ms() - started > kSessionWaitMs) {
            std::fprintf(stderr, msg::kSessionTimeout, dir.c_str());
            agent.terminate();
            signals::clear_child();
            return 1;
        }
        if (auto st = agent.child.poll()) {
            int code = st->signaled() ? 1 : st->code();
            std::fprintf(stderr, msg::kExitedEarly, code);
            signals::clear_child();
            return code == 0 ? 1 : code;
        }
        wait_input({agent.poll_fd()}, kSessionPollMs);
    }

    // Follow the messages.
    DirWatch watch(dir);
    const std::string done_path = dir + "/done";
    std::int32_t highest = 0;
    std::vector<MessageEntry> entries;
    for (;;) {
        if (qv::stop_signal()) break;
        agent.drain();
        // Both looked at before the listing, so every message written before
        // the marker, or before the agent exited, is printed in this pass.
        bool done = exists(done_path);
        bool exited = agent.child.poll().has_value();
        watch.rewatch();
        if (collect_messages(dir, highest, &entries)) {
            for (const MessageEntry& m : entries) {
                if (auto text = read_message(m.path)) print_rendered(render_message(m.kind, *text));
                if (m.number > highest) highest = m.number;
            }
        }
        if (done || exited) break;

        // Sleep until the next tick, waking early for the directory, the
        // agent's exit or an interrupt; terminal output alone is drained
        // without a pass.
        const long long tick = qv::monotonic_ms() + kFollowPollMs;
        for (;;) {
            long long left = tick - qv::monotonic_ms();
            if (left <= 0) break;
            unsigned ready = wait_input({agent.poll_fd(), watch.fd()}, left);
            if (ready & 2u) {
                watch.consume();
                break;
            }
            if (ready & 1u) {
                agent.drain();
                continue;
            }
            break;  // a signal, or the time is up
        }
    }
    return finish(agent);
}

}  // namespace sdk
