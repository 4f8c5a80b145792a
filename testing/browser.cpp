/*
 * Drives a headless chromium for tests by exchanging DevTools messages over two pipes.
 * Browser::start spawns the process, opens a tab and attaches to it; the session id it stores is
 * what later tab commands carry. Everything else is built on call, which sends one NUL-terminated
 * JSON message and blocks until the reply with the same id arrives or time runs out. received_
 * keeps unread bytes from one call to the next, so calls must not overlap.
 */
#include "testing/browser.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "common/io.hpp"
#include "common/json.hpp"
#include "testing/wait.hpp"

namespace qv::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The flags that keep chromium to itself on a machine without a network:
// no sandbox (tests may run as root), no GPU, no background connections.
const char* const kFlags[] = {
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-dev-shm-usage",
    "--window-size=1280,900",
    "--remote-debugging-pipe",
};

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Collects six bits per character and emits a byte whenever eight are there. For "TWE=", T (19)
// and W (22) make 1238; shifted right by 4 that is 77, 'M'. E then completes 97, 'a', and the two
// bits left over are dropped. Old high bits may run off the top of acc, since they have already
// been written out.
std::string base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = base64_value(c);
        if (v < 0) continue;  // padding and line breaks
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

}  // namespace

std::unique_ptr<Browser> Browser::start(std::string* why) {
    auto program = find_program("chromium");
    if (!program) {
        *why = "chromium is not installed (scripts/deps --install)";
        return nullptr;
    }
    // On the failure returns below, the destructor cleans up; it has a process to end only once
    // child_ is set.
    std::unique_ptr<Browser> b(new Browser());
    int commands[2], replies[2];
    if (::pipe2(commands, O_CLOEXEC) != 0) {
        *why = "pipe failed";
        return nullptr;
    }
    UniqueFd command_read(commands[0]);
    b->to_browser_.reset(commands[1]);
    if (::pipe2(replies, O_CLOEXEC) != 0) {
        *why = "pipe failed";
        return nullptr;
    }
    b->from_browser_.reset(replies[0]);
    UniqueFd reply_write(replies[1]);

    std::vector<std::string> argv{*program};
    argv.insert(argv.end(), std::begin(kFlags), std::end(kFlags));
    argv.push_back("--user-data-dir=" + b->profile_.path());
    argv.push_back("about:blank");
    SpawnOptions so;
    so.in = Stdio::null();
    so.out = Stdio::null();
    so.err = Stdio::null();
    so.new_session = true;  // its helper processes share one group, ended together
    // With --remote-debugging-pipe, chromium reads commands from descriptor 3 and writes replies
    // to descriptor 4.
    so.pass_fds = {{3, command_read.get()}, {4, reply_write.get()}};
    std::string err;
    auto child = spawn(argv, so, &err);
    if (!child) {
        *why = "cannot start chromium: " + err;
        return nullptr;
    }
    b->child_ = std::move(*child);
    // The browser must hold the only copies of its ends: with reply_write still open here, call
    // would see no end of file when the browser exits and would wait out its timeout.
    command_read.reset();
    reply_write.reset();

    // This first call also waits for chromium to start up, hence the long timeout. It goes to the
    // browser itself, as there is no tab session yet.
    auto target = b->call("Target.createTarget", R"({"url":"about:blank"})", false, std::chrono::seconds(60));
    auto target_id = target ? json::member_string(*target, "targetId") : std::nullopt;
    if (!target_id) {
        *why = "chromium did not answer on its DevTools pipe";
        return nullptr;
    }
    // Flattened sessions share this pipe: a command reaches the tab by a sessionId member beside
    // its id.
    auto attached = b->call("Target.attachToTarget",
                            "{\"targetId\":" + json::quote(*target_id) + ",\"flatten\":true}", false);
    auto session = attached ? json::member_string(*attached, "sessionId") : std::nullopt;
    if (!session) {
        *why = "chromium did not attach to its tab";
        return nullptr;
    }
    b->tab_session_ = *session;
    return b;
}

Browser::~Browser() {
    if (!child_.running()) return;
    // The child leads its own session, so its pid is also the group id. It is taken before the
    // waiting below, after which the child may be gone.
    pid_t group = child_.pid();
    // The result is ignored, because the browser may exit before it answers; the wait below
    // decides.
    call("Browser.close", "{}", false, std::chrono::seconds(5));
    wait_until([&] { return child_.poll().has_value(); }, std::chrono::seconds(10));
    // Whatever of the browser is left, the whole group goes.
    ::kill(-group, SIGKILL);
    // Collects the exit status of a child that only SIGKILL ended.
    if (child_.running()) child_.wait();
}

std::optional<std::string> Browser::call(const std::string& method, const std::string& params_json,
                                         bool in_tab, std::chrono::milliseconds timeout) {
    long id = next_id_++;
    std::string message =
        "{\"id\":" + std::to_string(id) + ",\"method\":" + json::quote(method) + ",\"params\":" + params_json;
    if (in_tab) message += ",\"sessionId\":" + json::quote(tab_session_);
    message += '}';
    // The NUL ends the message on the pipe. It is added as a character, since the literal "\0"
    // would append nothing.
    message += '\0';
    if (!write_all(to_browser_.get(), message)) return std::nullopt;

    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Whole messages first: events and replies to others are passed over.
        for (std::size_t end; (end = received_.find('\0')) != std::string::npos;) {
            std::string text = received_.substr(0, end);
            // Removed before it is examined, so passed-over messages do not come back, while bytes
            // behind the wanted reply stay for the next call.
            received_.erase(0, end + 1);
            json::Value v = json::first_value(text);
            auto got = json::member_integer(v, "id");
            // This also discards a late reply to an earlier call that timed out, as its id is
            // lower.
            if (!got || *got != id) continue;
            auto result = json::member(v, "result");
            // A refused command is answered with an error member in place of result.
            if (!result) return std::nullopt;
            return std::string(result->raw);
        }
        // Worked out anew on each round, so a steady stream of events cannot stretch the timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{from_browser_.get(), POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return std::nullopt;
        char buf[65536];
        ssize_t n = ::read(from_browser_.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // the browser went away
        // One read may bring part of a message or several; an unfinished one waits here for its
        // NUL.
        received_.append(buf, static_cast<std::size_t>(n));
    }
}

// Returns the value as JSON text, so a string comes back with its quotes. A promise is awaited
// first, and an expression that throws gives nullopt.
std::optional<std::string> Browser::eval(const std::string& expression) {
    auto r = call("Runtime.evaluate", "{\"expression\":" + json::quote(expression) +
                                          ",\"returnByValue\":true,\"awaitPromise\":true}");
    if (!r) return std::nullopt;
    json::Value v = json::first_value(*r);
    if (json::member(v, "exceptionDetails")) return std::nullopt;
    auto result = json::member(v, "result");
    if (!result) return std::nullopt;
    auto value = json::member(*result, "value");
    // An undefined result carries no value member and is reported as null.
    return value ? std::string(value->raw) : std::string("null");
}

// The double negation turns whatever the expression gives into true or false. A failed eval, as
// can happen while a page is changing, counts as not yet. A promise counts as true without being
// awaited, because it is an object.
bool Browser::wait_for(const std::string& expression, std::chrono::milliseconds timeout) {
    return wait_until([&] { return eval("!!(" + expression + ")").value_or("") == "true"; }, timeout,
                      std::chrono::milliseconds(20));
}

bool Browser::open(const std::string& url, std::string* err) {
    // Marks the document being left, so that loading the same address again
    // waits for the new document.
    eval("window.qvLeft = true");
    auto r = call("Page.navigate", "{\"url\":" + json::quote(url) + "}");
    if (!r || json::member(*r, "errorText")) {
        if (err) *err = r ? *json::member_string(*r, "errorText") : "no answer to Page.navigate";
        return false;
    }
    // The address is compared exactly, so url must be spelled as the browser reports it: a bare
    // host without its final slash would never match.
    if (!wait_for("!window.qvLeft && location.href === " + json::quote(url) +
                  " && document.readyState === 'complete'")) {
        if (err) *err = "the page did not load";
        return false;
    }
    return true;
}

// The image arrives as base64 inside the JSON reply. False covers a failed command and a failed
// write alike.
bool Browser::screenshot(const std::string& path) {
    auto r = call("Page.captureScreenshot", R"({"format":"png"})");
    if (!r) return false;
    auto data = json::member_string(*r, "data");
    if (!data) return false;
    std::string err;
    return write_file_atomic(path, base64_decode(*data), &err);
}

}  // namespace qv::testing
