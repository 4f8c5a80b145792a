#include "host/client.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.hpp"
#include "host/http_client.hpp"
#include "host/json_reader.hpp"
#include "host/messages.hpp"

namespace host {

using namespace msg;

namespace {

std::string repeat(const char* piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// "/sessions/<id><suffix>", formed in 256 bytes with the id as typed.
std::string session_path(std::string_view id, const char* suffix) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "/sessions/%.*s%s", static_cast<int>(id.size()), id.data(), suffix);
    return buf;
}

std::string read_string(std::string_view text, const char* key, std::size_t max) {
    std::string out;
    json_read_string(text, key, max, &out);
    return out;
}

long read_number(std::string_view text, const char* key) {
    std::int64_t v = 0;
    if (!json_read_number(text, key, &v)) return 0;
    return static_cast<long>(v);
}

// The text of the object that starts at text[open], braces included; up to
// the end of the text when it is never closed.
std::string_view object_at(std::string_view text, std::size_t open) {
    std::size_t close = json_object_end(text, open);
    return close == std::string_view::npos ? text.substr(open) : text.substr(open, close - open + 1);
}

std::string json_string(std::string_view text) {
    std::string s;
    json_write_string(s, text);
    return s;
}

}  // namespace

const char* state_colour(std::string_view s) {
    if (s == "thinking") return kYellow;
    if (s == "tool-running") return kCyan;
    if (s == "error") return kRed;
    if (s == "idle") return kGreen;
    return kDim;
}

const char* event_colour(std::string_view e) {
    if (e == "thinking") return kYellow;
    if (e.find("tool") != std::string_view::npos) return kCyan;
    if (e == "error" || e == "api_error") return kRed;
    if (e == "complete" || e == "agent_complete") return kGreen;
    return kDim;
}

std::string usage_text() {
    std::string s = "\n";
    qv::append_printf(s, "  %squelvane-host%s v%s \u2014 session gateway\n", kBold, kReset, kVersion);
    s += "  One tool, two modes.\n\n";
    qv::append_printf(s, "  %sSERVER%s\n", kBold, kReset);
    qv::append_printf(s, "    quelvane-host serve                Start HTTP server (port %d)\n",
                      kDefaultPort);
    s += "    quelvane-host serve --port 8080    Custom port\n";
    s += "    quelvane-host serve --daemon       Run in background\n\n";
    qv::append_printf(s, "  %sCLIENT%s\n", kBold, kReset);
    s += "    quelvane-host list                 List all sessions\n";
    s += "    quelvane-host status               Server summary\n";
    s += "    quelvane-host status <id>          Session detail\n";
    s += "    quelvane-host events <id>          Show session events\n";
    s += "    quelvane-host events <id> -f       Follow events (live tail)\n";
    s += "    quelvane-host stop                 Stop the server\n\n";
    qv::append_printf(s, "  %sEVENTS%s\n", kBold, kReset);
    s += "    quelvane-host --event <id> thinking\n";
    s += "    quelvane-host --event <id> tool-start \"Bash\"\n";
    s += "    quelvane-host --event <id> tool-done \"exit 0\"\n";
    s += "    quelvane-host --event <id> complete\n";
    s += "    quelvane-host --event <id> error \"timeout\"\n";
    s += "    quelvane-host --event <id> idle\n";
    s += "    quelvane-host --register <id> <session>\n";
    s += "    quelvane-host message <id> \"hello\"\n\n";
    qv::append_printf(s, "  %sAPI ENDPOINTS%s (http://127.0.0.1:%d)\n", kBold, kReset, kDefaultPort);
    s += "    GET  /health               Health check\n";
    s += "    GET  /status               Server summary\n";
    s += "    GET  /sessions             List sessions\n";
    s += "    GET  /sessions/:id         Session detail\n";
    s += "    GET  /sessions/:id/events  Event stream (NDJSON)\n";
    s += "    POST /sessions/:id/events  Fire event\n";
    s += "    POST /stop                 Shutdown server\n";
    s += "    POST /sessions/:id/register  Register session\n";
    s += "    GET  /sessions/:id/messages  Pull queued messages\n";
    s += "    POST /sessions/:id/messages  Push message to session\n\n";
    return s;
}

int cmd_list() {
    auto reply = http_request("GET", "/sessions", nullptr);
    if (!reply) return 0;
    if (reply->status != 200) {
        std::fprintf(stderr, kServerReturned, kRed, kReset, reply->status);
        return 0;
    }
    std::printf(kListHeader, kBold, "SESSION", "STATE", "MODEL", "EVENTS", kReset);
    std::printf("  %s%s%s\n", kDim, repeat("\u2500", 64).c_str(), kReset);
    std::string_view body = reply->body;
    std::size_t at = body.starts_with("[") ? 1 : 0;
    int rows = 0;
    for (;;) {
        std::size_t open = body.find('{', at);
        if (open == std::string_view::npos) break;
        std::size_t close = json_object_end(body, open);
        if (close == std::string_view::npos) break;
        std::string_view obj = body.substr(open, close - open + 1);
        std::string id = read_string(obj, "id", 63);
        std::string state = read_string(obj, "state", 15);
        std::string model = read_string(obj, "model", 15);
        long count = read_number(obj, "event_count");
        std::printf(kListRow, id.c_str(), state_colour(state), state.c_str(), kReset,
                    model.empty() ? "-" : model.c_str(), count);
        ++rows;
        at = close + 1;
    }
    if (rows == 0) std::printf(kNoSessions, kDim, kReset);
    std::printf("\n");
    return 0;
}

namespace {

int status_summary() {
    auto reply = http_request("GET", "/status", nullptr);
    if (!reply) return 0;
    std::string_view b = reply->body;
    std::string version = read_string(b, "version", 15);
    std::string uptime = read_string(b, "uptime", 31);
    long active = read_number(b, "active");
    std::printf("\n");
    std::printf(kStatusTitle, kBold, kReset, version.c_str());
    std::printf("  %s%s%s\n", kDim, repeat("\u2500", 32).c_str(), kReset);
    std::printf(kStatusPort, read_number(b, "port"));
    std::printf(kStatusUptime, uptime.c_str());
    std::printf(kStatusSessions, read_number(b, "sessions"));
    std::printf(kStatusActive, active > 0 ? kGreen : kDim, active, kReset);
    std::printf(kStatusTotal, read_number(b, "total_events"));
    std::printf("\n");
    return 0;
}

int status_session(std::string_view id) {
    auto reply = http_request("GET", session_path(id, ""), nullptr);
    if (!reply) return 0;
    if (reply->status == 404) {
        std::fprintf(stderr, kSessionNotFound, kRed, kReset, std::string(id).c_str());
        return 0;
    }
    std::string_view b = reply->body;
    std::string sid = read_string(b, "id", 63);
    std::string state = read_string(b, "state", 15);
    std::string model = read_string(b, "model", 15);
    std::string provider = read_string(b, "provider", 31);
    std::string cwd = read_string(b, "cwd", 511);
    std::string started = read_string(b, "start_time", 31);
    std::string last = read_string(b, "last_event", 31);
    std::printf("\n");
    std::printf(kDetailTitle, kBold, sid.c_str(), kReset);
    std::printf("  %s%s%s\n", kDim, repeat("\u2500", 32).c_str(), kReset);
    std::printf(kDetailState, state_colour(state), state.c_str(), kReset);
    if (!model.empty()) std::printf(kDetailModel, model.c_str());
    if (!provider.empty()) std::printf(kDetailProvider, provider.c_str());
    if (!cwd.empty()) std::printf(kDetailDirectory, cwd.c_str());
    if (!started.empty()) std::printf(kDetailStarted, started.c_str());
    if (!last.empty()) std::printf(kDetailLastEvent, last.c_str());
    std::printf(kDetailEvents, read_number(b, "event_count"));
    std::size_t recent = b.find("\"recent_events\":[");
    if (recent != std::string_view::npos) {
        std::printf(kDetailRecent, kBold, kReset);
        std::size_t at = recent;
        for (;;) {
            std::size_t open = b.find("{\"seq\"", at);
            if (open == std::string_view::npos) break;
            std::string_view ev = object_at(b, open);
            std::string name = read_string(ev, "event", 31);
            std::string ts = read_string(ev, "ts", 31);
            std::string data = read_string(ev, "data", 255);
            std::printf(kDetailEvent, kDim, read_number(ev, "seq"), kReset, event_colour(name), name.c_str(),
                        kReset, kDim, ts.c_str(), kReset);
            if (!data.empty()) std::printf(kDetailEventData, data.c_str());
            std::printf("\n");
            at = open + ev.size();
        }
    }
    std::printf("\n");
    return 0;
}

// The sequence number after "seq": at text[at], as an unsigned 32-bit value.
std::uint32_t seq_at(std::string_view text, std::size_t at) {
    std::uint32_t v = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        v = v * 10 + static_cast<std::uint32_t>(text[at] - '0');
    return v;
}

}  // namespace

int cmd_status(const Words& args) {
    if (args.empty()) return status_summary();
    return status_session(args[0]);
}

int cmd_events(const Words& args) {
    if (args.empty()) {
        std::fprintf(stderr, kEventsUsage, kBold, kReset);
        return 1;
    }
    std::string_view id = args[0];
    bool follow = false;
    for (std::size_t i = 1; i < args.size(); ++i) follow = follow || args[i] == "-f" || args[i] == "--follow";
    std::string path = session_path(id, "/events");
    auto reply = http_request("GET", path, nullptr);
    if (!reply) return 0;
    if (reply->status == 404) {
        std::fprintf(stderr, kSessionNotFound, kRed, kReset, std::string(id).c_str());
        return 0;
    }
    std::fwrite(reply->body.data(), 1, reply->body.size(), stdout);
    std::fflush(stdout);
    constexpr std::string_view kSeq = "\"seq\":";
    std::uint32_t highest = 0;
    bool seen = false;
    for (std::size_t at = reply->body.find(kSeq); at != std::string::npos;
         at = reply->body.find(kSeq, at + 1)) {
        std::uint32_t n = seq_at(reply->body, at + kSeq.size());
        if (!seen || n > highest) highest = n;
        seen = true;
    }
    if (!follow) return 0;
    for (;;) {
        ::sleep(1);
        reply = http_request("GET", path, nullptr);
        if (!reply) return 0;
        std::string_view body = reply->body;
        std::size_t start = 0;
        for (std::size_t nl = body.find('\n'); nl != std::string_view::npos; nl = body.find('\n', start)) {
            std::string_view line = body.substr(start, nl - start + 1);
            start = nl + 1;
            std::size_t at = line.find(kSeq);
            if (at == std::string_view::npos) continue;
            std::uint32_t n = seq_at(line, at + kSeq.size());
            if (seen && n <= highest) continue;
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            highest = n;
            seen = true;
        }
    }
}

int cmd_stop() {
    if (http_request("POST", "/stop", nullptr)) std::printf(kStopping, kRed, kReset);
    return 0;
}

int cmd_register(const Words& args) {
    if (args.size() < 2) {
        std::fprintf(stderr, kRegisterUsage, kBold, kReset);
        return 1;
    }
    std::string body;
    body.reserve(256);
    body += "{\"session\":" + json_string(args[1]) + "}";
    auto reply = http_request("POST", session_path(args[0], "/register"), &body);
    if (!reply) return 0;
    if (reply->status == 200 || reply->status == 201)
        std::printf(kRegistered, kGreen, kReset, std::string(args[0]).c_str());
    else
        std::fprintf(stderr, kServerReturned, kRed, kReset, reply->status);
    return 0;
}

int cmd_message(const Words& args) {
    if (args.size() < 2) {
        std::fprintf(stderr, kMessageUsage, kBold, kReset);
        return 1;
    }
    std::string body = "{\"message\":" + json_string(args[1]) + "}";
    auto reply = http_request("POST", session_path(args[0], "/messages"), &body);
    if (!reply) return 0;
    if (reply->status == 200 || reply->status == 201)
        std::printf(kMessageQueued, kGreen, kReset, std::string(args[0]).c_str());
    else
        std::fprintf(stderr, kServerReturnedBody, kRed, kReset, reply->status, reply->body.c_str());
    return 0;
}

int cmd_event(const Words& args) {
    if (args.size() < 2) {
        std::fprintf(stderr, kEventUsage, kBold, kReset);
        return 1;
    }
    std::string_view name = args[1];
    std::string_view data = args.size() > 2 ? args[2] : std::string_view();
    std::string body = "{\"event\":" + json_string(name);
    if (!data.empty()) body += ",\"data\":" + json_string(data);
    body += "}";
    auto reply = http_request("POST", session_path(args[0], "/events"), &body);
    if (!reply) return 0;
    if (reply->status != 200 && reply->status != 201) {
        std::fprintf(stderr, kServerReturned, kRed, kReset, reply->status);
        return 0;
    }
    std::string state = read_string(reply->body, "state", 15);
    std::printf(kEventFired, kGreen, kReset, std::string(name).c_str(), state_colour(state), state.c_str(),
                kReset);
    if (!data.empty()) std::printf(kEventData, kDim, std::string(data).c_str(), kReset);
    std::printf("\n");
    return 0;
}

}  // namespace host
