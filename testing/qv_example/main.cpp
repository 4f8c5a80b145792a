// qv-example: an example agent for demos and tests. It honours the agent
// contract of `qv` and does nothing clever: what it writes is scripted.
//
//   qv-example [--headless] --session-id ID -p PROMPT [-m MODEL] [--provider P]
//
// It works in ".quelvane/sessions/ID/" under its working directory: writes
// meta.json ("model", "provider", "cwd", "start_epoch"), conversation.json (the
// prompt as the first user message), numbered message files
// "msg_<n>_<kind>.txt" (each written under a hidden temporary name and renamed,
// so it is complete whenever it carries its final name), events.jsonl lines,
// live events through `quelvane-host --event` when a gateway runs in the same
// directory, and finally the "done" marker; then it exits with status 0.
// Missing -p or --session-id, or a bad script: a message on standard error and
// status 2.
//
// Environment:
//   QV_EXAMPLE_SCRIPT       a script file (relative to the working directory)
//   QV_EXAMPLE_SCRIPT_TEXT  the script itself (used when no file is named)
//   QV_EXAMPLE_ARGS_FILE    the agent writes its arguments there, one a line
//   QV_EXAMPLE_HOST         the quelvane-host to fire events with (default:
//                           beside this program, else on PATH)
// Without a script the agent plays a short session: thinking, one assistant
// message, one Bash tool call with its result, a final answer, complete.
//
// Script: one command a line; blank lines and lines starting with "#" are
// skipped. Commands take single words and, where TEXT, DATA or INPUT is last,
// the rest of the line (which may be empty). Texts know the escapes \n \t \r
// \\ \e \0 \xHH, and "{prompt}", "{session}", "{now}" (the time of day in
// microseconds since the epoch, when the text is made) and (in repeat) "{i}".
//
//   Session directory (created by the first command that writes into it)
//     setup                   create it now: meta.json, conversation.json
//     meta KEY VALUE          a meta.json key, before the set-up; VALUE "omit"
//                             leaves the key out (model, provider, cwd,
//                             start_epoch, or any other key)
//     stage                   write everything into a hidden staging directory
//     publish                 ... and rename it to the session directory in one
//                             step: every file written meanwhile appears at once
//   Message files
//     msg KIND TEXT           the next numbered file msg_<n>_<KIND><ext> (KIND
//                             any word: assistant, tool_call, tool_result, error,
//                             notes...); an empty TEXT gives an empty file
//     msg-size KIND N [CHAR]  a message of exactly N bytes of CHAR (default x)
//     number N                the next message number is N (gaps, going back,
//                             0 or negative)
//     ext EXT                 extension of later message files (".txt"; "-" none)
//     file NAME TEXT          a file of exactly that name (msg_0_assistant.txt,
//                             msg_x_assistant.txt, msg_3_notes.md, ...)
//     fifo NAME               a FIFO of that name (a reader that opens it
//                             blocks until a writer comes)
//     link NAME TARGET        a symbolic link of that name (TARGET "nowhere"
//                             makes one that cannot be opened)
//     repeat N COMMAND        COMMAND N times, "{i}" counting 1..N
//   Conversation (conversation.json, plus the matching message file)
//     user TEXT               user message (no message file)
//     assistant TEXT          assistant message; msg assistant TEXT
//     tool-use ID NAME INPUT  tool_use message; msg tool_call "NAME INPUT"
//     tool-result ID TEXT     tool_result message; msg tool_result TEXT
//     tool-error ID TEXT      tool_result with is_error; msg error TEXT
//   Events
//     events MODE             auto (the default: through a running gateway,
//                             else an events.jsonl line), log, fire, both, none
//     event NAME [DATA]       an event by the mode
//     log NAME [DATA]         an events.jsonl line only
//     fire NAME [DATA]        `quelvane-host --event ID NAME [DATA]` only
//   Flow
//     sleep MS                pause
//     say TEXT                TEXT and a newline on standard output (the
//                             agent's terminal)
//     flood N                 N bytes of output on the terminal
//     ignore-term             ignore SIGTERM from now on
//     done                    create the done marker now
//     stay [MS]               stay alive MS milliseconds, forever without MS
//     exit [N]                exit now with status N (default 0), no done
//                             marker unless one was made
// At the end of the script the agent creates the done marker (unless it
// did already) and exits with status 0.
//
// Examples: "exit 3" alone exits before any session directory exists;
// "sleep 20000" first lets a runner time out waiting for it; "msg-size
// tool_result 501" writes a 501-byte tool result; "done" then "stay" keeps
// running after the marker; "stage", "number 10", "msg tool_call b",
// "number 2", "msg assistant a", "publish" makes messages 10 and 2 appear in
// the same instant.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/io.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "testing/qv_example/script.hpp"
#include "testing/qv_example/session.hpp"

namespace {

using qv_example::Command;
using qv_example::Session;

constexpr const char* kDefaultScript =
    "event thinking\n"
    "sleep 200\n"
    "assistant I'll look at the project first.\n"
    "tool-use call_1 Bash {\"command\":\"ls\"}\n"
    "event tool-start Bash\n"
    "sleep 400\n"
    "tool-result call_1 README.md\\nsrc\n"
    "event tool-done exit 0\n"
    "sleep 200\n"
    "assistant Done: {prompt}\n"
    "event complete\n";

int usage() {
    std::fputs("usage: qv-example [--headless] --session-id ID -p PROMPT [-m MODEL] [--provider P]\n",
               stderr);
    return 2;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string own_dir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

class Agent {
  public:
    explicit Agent(Session& s) : s_(s) {}

    // Runs the script; returns the exit status.
    int run(const std::vector<Command>& script) {
        for (const Command& c : script) {
            int status = -1;
            if (!step(c, &status)) {
                std::fprintf(stderr, "qv-example: line %d (%s): %s\n", c.line, c.name.c_str(), err_.c_str());
                return 1;
            }
            if (status >= 0) return status;
        }
        if (!s_.done() && !s_.mark_done(&err_)) {
            std::fprintf(stderr, "qv-example: %s\n", err_.c_str());
            return 1;
        }
        return 0;
    }

  private:
    std::string text(const std::string& raw) const {
        std::string t = qv_example::unescape(raw);
        t = replace_all(t, "{prompt}", s_.prompt());
        if (t.find("{now}") != std::string::npos) {
            auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            t = replace_all(t, "{now}", std::to_string(us.count()));
        }
        return replace_all(t, "{session}", s_.id());
    }

    static long number(const std::string& word, long fallback = 0) {
        long long v = 0;
        return qv::parse_int(word, -1000000000LL, 1000000000LL, &v) ? static_cast<long>(v) : fallback;
    }

    bool gateway_running() const {
        auto pid_file = qv::read_file(".quelvane/host.pid");
        int pid = 0, port = 0;
        return pid_file && std::sscanf(pid_file->c_str(), "%d\n%d", &pid, &port) == 2 && pid > 0 &&
               ::kill(pid, 0) == 0;
    }

    bool fire(const std::string& name, const std::string& data) {
        const char* env = std::getenv("QV_EXAMPLE_HOST");
        std::string host = env && *env ? env : own_dir() + "/quelvane-host";
        if (::access(host.c_str(), X_OK) != 0) host = "quelvane-host";
        std::vector<std::string> argv{host, "--event", s_.id(), name};
        if (!data.empty()) argv.push_back(data);
        qv::SpawnOptions so;
        so.in = qv::Stdio::null();
        so.out = qv::Stdio::null();
        so.err = qv::Stdio::null();
        auto child = qv::spawn(argv, so, &err_);
        if (!child) return false;
        child->wait();
        return true;
    }

    bool event(const std::string& mode, const std::string& name, const std::string& data) {
        bool to_log = mode == "log" || mode == "both";
        bool to_gateway = mode == "fire" || mode == "both";
        if (mode == "auto") {
            to_gateway = gateway_running();
            to_log = !to_gateway;
        }
        if (to_log && !s_.append_log(name, data, &err_)) return false;
        if (to_gateway) {
            // The gateway creates the directory for an unknown id; the agent's
            // own files go there first.
            if (!s_.setup(&err_)) return false;
            if (!fire(name, data)) return false;
        }
        return true;
    }

    bool step(const Command& c, int* exit_status) {
        const auto& a = c.args;
        auto arg = [&](std::size_t i) { return i < a.size() ? a[i] : std::string(); };
        const std::string& n = c.name;
        if (n == "setup") return s_.setup(&err_);
        if (n == "meta") {
            s_.set_meta(arg(0), text(arg(1)));
            return true;
        }
        if (n == "stage") return s_.stage(&err_);
        if (n == "publish") return s_.publish(&err_);
        if (n == "msg") return s_.write_message(arg(0), text(arg(1)), &err_);
        if (n == "msg-size") {
            std::string fill = arg(2).empty() ? "x" : text(arg(2));
            return s_.write_message(arg(0), std::string(static_cast<std::size_t>(number(arg(1))), fill[0]),
                                    &err_);
        }
        if (n == "number") {
            s_.set_next_number(number(arg(0), 1));
            return true;
        }
        if (n == "ext") {
            s_.set_extension(arg(0));
            return true;
        }
        if (n == "file") return s_.write_named(arg(0), text(arg(1)), &err_);
        if (n == "fifo") return s_.make_fifo(arg(0), &err_);
        if (n == "link") return s_.make_link(arg(0), arg(1), &err_);
        if (n == "repeat") {
            long times = number(arg(0));
            for (long i = 1; i <= times; ++i) {
                Command inner;
                if (!qv_example::parse_command(replace_all(arg(1), "{i}", std::to_string(i)), c.line, &inner,
                                               &err_))
                    return false;
                if (!step(inner, exit_status)) return false;
                if (*exit_status >= 0) return true;
            }
            return true;
        }
        if (n == "user" || n == "assistant" || n == "tool-use" || n == "tool-result" || n == "tool-error") {
            qv_example::ConversationMessage m;
            if (n == "user" || n == "assistant") {
                m.role = n;
                m.content = text(arg(0));
                m.has_content = true;
            } else if (n == "tool-use") {
                m.role = "tool_use";
                m.tool_id = text(arg(0));
                m.tool_name = text(arg(1));
                m.tool_input = text(arg(2));
                m.has_tool_id = m.has_tool_name = m.has_tool_input = true;
            } else {
                m.role = "tool_result";
                m.tool_id = text(arg(0));
                m.content = text(arg(1));
                m.has_tool_id = m.has_content = true;
                m.is_error = n == "tool-error";
            }
            if (!s_.add_conversation(m, &err_)) return false;
            if (n == "assistant") return s_.write_message("assistant", m.content, &err_);
            if (n == "tool-use")
                return s_.write_message("tool_call", m.tool_name + " " + m.tool_input, &err_);
            if (n == "tool-result") return s_.write_message("tool_result", m.content, &err_);
            if (n == "tool-error") return s_.write_message("error", m.content, &err_);
            return true;
        }
        if (n == "events") {
            mode_ = arg(0);
            if (mode_ == "auto" || mode_ == "log" || mode_ == "fire" || mode_ == "both" || mode_ == "none")
                return true;
            err_ = "unknown event mode '" + mode_ + "'";
            return false;
        }
        if (n == "event") return event(mode_, arg(0), text(arg(1)));
        if (n == "log") return s_.append_log(arg(0), text(arg(1)), &err_);
        if (n == "fire") return s_.setup(&err_) && fire(arg(0), text(arg(1)));
        if (n == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(number(arg(0))));
            return true;
        }
        if (n == "say") {
            std::string t = text(arg(0)) + "\n";
            return qv::write_all(1, t);
        }
        if (n == "flood") {
            std::string chunk(4096, '.');
            for (long left = number(arg(0)); left > 0; left -= static_cast<long>(chunk.size()))
                qv::write_all(1, std::string_view(chunk).substr(
                                     0, static_cast<std::size_t>(std::min<long>(left, 4096))));
            return true;
        }
        if (n == "ignore-term") {
            ::signal(SIGTERM, SIG_IGN);
            return true;
        }
        if (n == "done") return s_.mark_done(&err_);
        if (n == "stay") {
            if (arg(0).empty()) {
                for (;;) ::pause();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(number(arg(0))));
            return true;
        }
        if (n == "exit") {
            *exit_status = static_cast<int>(number(arg(0), 0)) & 0xff;
            return true;
        }
        err_ = "unknown command";
        return false;
    }

    Session& s_;
    std::string mode_ = "auto";
    std::string err_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string id, prompt, model = "example-model", provider = "example";
    bool have_id = false, have_prompt = false;
    for (int i = 1; i < argc; ++i) {
        std::string w = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        if (w == "--headless") continue;
        if (w == "--session-id") {
            if (!value(&id)) return usage();
            have_id = true;
        } else if (w == "-p") {
            if (!value(&prompt)) return usage();
            have_prompt = true;
        } else if (w == "-m") {
            if (!value(&model)) return usage();
        } else if (w == "--provider") {
            if (!value(&provider)) return usage();
        } else {
            std::fprintf(stderr, "qv-example: unknown argument '%s'\n", w.c_str());
            return usage();
        }
    }
    if (const char* args_file = std::getenv("QV_EXAMPLE_ARGS_FILE"); args_file && *args_file) {
        std::string all;
        for (int i = 1; i < argc; ++i) all += std::string(argv[i]) + "\n";
        std::string err;
        qv::write_file_atomic(args_file, all, &err);
    }
    if (!have_id || !have_prompt || id.empty()) return usage();

    std::string script_text = kDefaultScript;
    if (const char* file = std::getenv("QV_EXAMPLE_SCRIPT"); file && *file) {
        auto t = qv::read_file(file);
        if (!t) {
            std::fprintf(stderr, "qv-example: cannot read script %s\n", file);
            return 2;
        }
        script_text = *t;
    } else if (const char* inline_text = std::getenv("QV_EXAMPLE_SCRIPT_TEXT"); inline_text) {
        script_text = inline_text;
    }
    std::vector<Command> script;
    std::string err;
    if (!qv_example::parse_script(script_text, &script, &err)) {
        std::fprintf(stderr, "qv-example: %s\n", err.c_str());
        return 2;
    }
    Session session(id, model, provider, prompt);
    Agent agent(session);
    return agent.run(script);
}
