/*
 * Turns command words into HTTP requests to the gateway and its JSON replies into coloured
 * terminal text. The reading commands go through fetch, which reports a failure itself, so a
 * caller that gets nothing just returns 1; they then copy the body out or pick members from it.
 * Register, message and event build a small JSON body and call http_request directly, since they
 * return 0 even when the server refuses. String members shown in the tables pass through
 * read_string or event_data_text, which cut and escape them. Following events keeps state across
 * requests: the highest sequence number seen and the last stream id.
 */
#include "host/client.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.hpp"
#include "common/terminal_text.hpp"
#include "common/text.hpp"
#include "host/event_stream.hpp"
#include "host/http_client.hpp"
#include "host/messages.hpp"

namespace host {

using namespace msg;

namespace {

// The piece is a string, not a char, because the rule character U+2500 takes three bytes in UTF-8:
// 64 repeats make 64 columns in 192 bytes.
std::string repeat(const char* piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// "/sessions/<id><suffix>", formed in 256 bytes with the id as typed.
std::string session_path(std::string_view id, const char* suffix) {
    char buf[256];
    // A string_view need not end in a NUL, so the id is printed with an explicit length. At most
    // 255 characters fit before the terminator; with "/events" the fixed parts take 17, which
    // leaves 238 for the id.
    std::snprintf(buf, sizeof buf, "/sessions/%.*s%s", static_cast<int>(id.size()), id.data(), suffix);
    return buf;
}

// A string member of a reply object, cut to max bytes, as it may be shown:
// what the server holds came from agents and clients, so control
// characters are shown escaped. Empty when missing.
std::string read_string(const qv::json::Value& object, const char* key, std::size_t max) {
    // The cut comes before the escaping, so max bounds what is taken from the reply, not what is
    // printed: one escape character counts as 1 byte but shows as four characters.
    return qv::visible(qv::json::member_string(object, key, max).value_or(""));
}

// An integer member of a reply object; 0 when missing.
long read_number(const qv::json::Value& object, const char* key) {
    return static_cast<long>(qv::json::member_integer(object, key).value_or(0));
}

std::string json_string(std::string_view text) {
    return qv::json::quote(text);
}

// An event's data as shown: a text as it is, any other JSON value as its
// JSON text; cut to 255 bytes (characters whole), control characters shown
// escaped.
std::string event_data_text(const qv::json::Value& event) {
    auto data = qv::json::member(event, "data");
    if (!data) return {};
    if (data->is_string()) return qv::visible(*data->string(255));
    return qv::visible(qv::cut_field_utf8(data->raw, 255));
}

// "--json" among a command's words: print the gateway's JSON instead of
// the table.
bool has_json_flag(const Words& args) {
    for (auto w : args)
        if (w == "--json") return true;
    return false;
}

// GET of path whose answer must be 200. None when there is no answer, the
// session id (when given) is unknown, or the server answered otherwise; the
// reason is on standard error.
std::optional<ClientReply> fetch(const std::string& path, std::optional<std::string_view> id) {
    auto reply = http_request("GET", path, nullptr);
    if (!reply) return std::nullopt;
    // Tested before the general status check so that the message can name the session. Requests
    // without an id report a 404 as a plain server status.
    if (id && reply->status == 404) {
        std::fprintf(stderr, kSessionNotFound, kRed, kReset, std::string(*id).c_str());
        return std::nullopt;
    }
    if (reply->status != 200) {
        std::fprintf(stderr, kServerReturned, kRed, kReset, reply->status);
        return std::nullopt;
    }
    return reply;
}

// The body as the gateway sent it, for scripts, ended by a newline.
int print_json(const ClientReply& reply) {
    // Written by length, not with a format, so percent signs and NUL bytes in the body come out
    // unchanged.
    std::fwrite(reply.body.data(), 1, reply.body.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

}  // namespace

// An unlisted state is dim, as is the empty one read from a reply without the member.
const char* state_colour(std::string_view s) {
    if (s == "thinking") return kYellow;
    if (s == "tool-running") return kCyan;
    if (s == "error") return kRed;
    if (s == "idle") return kGreen;
    return kDim;
}

// The order of the tests matters. One search for "tool" covers tool-start, tool-done and tool_use,
// and it runs before the error test, so a name such as "tool_error" is cyan and not red.
const char* event_colour(std::string_view e) {
    if (e == "thinking") return kYellow;
    if (e.find("tool") != std::string_view::npos) return kCyan;
    if (e == "error" || e == "api_error") return kRed;
    if (e == "complete" || e == "agent_complete") return kGreen;
    return kDim;
}

// The port shown is the default constant, not that of a running server. The end-to-end test holds
// this text byte for byte, so an edit here needs the same edit there.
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

int cmd_list(const Words& args) {
    auto reply = fetch("/sessions", {});
    if (!reply) return 1;
    // Checked after the fetch, so a failed request gives the same message and status with or
    // without the flag.
    if (has_json_flag(args)) return print_json(*reply);
    std::printf(kListHeader, kBold, "SESSION", "STATE", "MODEL", "EVENTS", kReset);
    std::printf("  %s%s%s\n", kDim, repeat("\u2500", 64).c_str(), kReset);
    int rows = 0;
    // Elements that are not objects are skipped and not counted, so a reply without a single
    // object prints the "no sessions" line through rows.
    for (qv::json::Elements e(qv::json::first_value(reply->body)); auto obj = e.next();) {
        if (!obj->is_object()) continue;
        std::string id = read_string(*obj, "id", 63);
        std::string state = read_string(*obj, "state", 15);
        std::string model = read_string(*obj, "model", 15);
        long count = read_number(*obj, "event_count");
        // The colour codes are arguments of their own, so they do not count towards the width of
        // the state column.
        std::printf(kListRow, id.c_str(), state_colour(state), state.c_str(), kReset,
                    model.empty() ? "-" : model.c_str(), count);
        ++rows;
    }
    if (rows == 0) std::printf(kNoSessions, kDim, kReset);
    std::printf("\n");
    return 0;
}

namespace {

int status_summary(bool json) {
    auto reply = fetch("/status", {});
    if (!reply) return 1;
    if (json) return print_json(*reply);
    qv::json::Value b = qv::json::first_value(reply->body);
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

int status_session(std::string_view id, bool json) {
    auto reply = fetch(session_path(id, ""), id);
    if (!reply) return 1;
    if (json) return print_json(*reply);
    qv::json::Value b = qv::json::first_value(reply->body);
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
    // From here to the last event, a missing member and an empty one are treated alike: the line
    // is left out.
    if (!model.empty()) std::printf(kDetailModel, model.c_str());
    if (!provider.empty()) std::printf(kDetailProvider, provider.c_str());
    if (!cwd.empty()) std::printf(kDetailDirectory, cwd.c_str());
    if (!started.empty()) std::printf(kDetailStarted, started.c_str());
    if (!last.empty()) std::printf(kDetailLastEvent, last.c_str());
    std::printf(kDetailEvents, read_number(b, "event_count"));
    // A missing or non-array member leaves the section out with its heading; an empty array still
    // prints the heading.
    if (auto recent = qv::json::member(b, "recent_events"); recent && recent->is_array()) {
        std::printf(kDetailRecent, kBold, kReset);
        for (qv::json::Elements e(*recent); auto ev = e.next();) {
            if (!ev->is_object()) continue;
            std::string name = read_string(*ev, "event", 31);
            std::string ts = read_string(*ev, "ts", 31);
            std::string data = event_data_text(*ev);
            std::printf(kDetailEvent, kDim, read_number(*ev, "seq"), kReset, event_colour(name), name.c_str(),
                        kReset, kDim, ts.c_str(), kReset);
            if (!data.empty()) std::printf(kDetailEventData, data.c_str());
            std::printf("\n");
        }
    }
    std::printf("\n");
    return 0;
}

// The sequence number of an event line, as an unsigned 32-bit value; none
// for a line without one.
std::optional<std::uint32_t> seq_of(std::string_view line) {
    auto seq = qv::json::member(line, "seq");
    if (!seq || !seq->integer()) return std::nullopt;
    return static_cast<std::uint32_t>(*seq->integer());
}

}  // namespace

int cmd_status(const Words& args) {
    bool json = has_json_flag(args);
    // The first word other than the flag is the id, so "status s --json" and "status --json s"
    // mean the same; later words are not looked at.
    for (auto w : args)
        if (w != "--json") return status_session(w, json);
    return status_summary(json);
}

int cmd_events(const Words& args) {
    if (args.empty()) {
        std::fprintf(stderr, kEventsUsage, kBold, kReset);
        return 1;
    }
    // Unlike in cmd_status, the id must be the first word; the follow flag is looked for only
    // after it.
    std::string_view id = args[0];
    bool follow = false;
    for (std::size_t i = 1; i < args.size(); ++i) follow = follow || args[i] == "-f" || args[i] == "--follow";
    std::string path = session_path(id, "/events");
    auto reply = fetch(path, id);
    if (!reply) return 1;
    // The listing is copied out whole, including lines that seq_of cannot number. The flush lets a
    // reader on a pipe have it before the follow loop starts.
    std::fwrite(reply->body.data(), 1, reply->body.size(), stdout);
    std::fflush(stdout);
    std::uint32_t highest = 0;
    // Sequence numbers start at 0, so highest alone cannot tell "nothing yet" from "event 0 seen";
    // without this flag event 0 would be dropped as a repeat.
    bool seen = false;
    // Takes the event lines of a body; with print, those after the highest
    // sequence number seen are written out.
    auto take = [&](std::string_view body, bool print) {
        std::size_t start = 0;
        // Only text up to a newline counts as a line, and the newline stays in it for printing.
        // For "ab", newline, "cd", newline, the first pass finds nl at 2, takes 3 bytes and moves
        // start to 3. An unfinished tail is left out.
        for (std::size_t nl = body.find('\n'); nl != std::string_view::npos; nl = body.find('\n', start)) {
            std::string_view line = body.substr(start, nl - start + 1);
            start = nl + 1;
            auto n = seq_of(line);
            // Repeats are recognised by number alone: with highest at 4, a replay of 0 to 4 is
            // skipped and 5 is printed. As highest rises only past this test, the printed numbers
            // strictly increase.
            if (!n || (seen && *n <= highest)) continue;
            if (print) {
                std::fwrite(line.data(), 1, line.size(), stdout);
                std::fflush(stdout);
            }
            highest = *n;
            seen = true;
        }
    };
    take(reply->body, false);
    if (!follow) return 0;
    // Follow the live stream. Its first frames repeat what the ring holds,
    // so nothing recorded between the listing and the stream is missed; a
    // stream that ends (the server dropped a slow reader) is opened again
    // from the last event seen, and one that cannot be opened ends the
    // follow with the reason printed.
    std::string since = "0";
    for (;;) {
        // The call returns when the stream ends, and the loop then asks again with the newest
        // since. Whatever the new stream repeats, take drops.
        bool opened = read_event_stream(path + "?stream=1&since=" + since, [&](const StreamFrame& f) {
            if (f.event != "event") return;
            // Updated even when take drops the line as a repeat, so a reopened stream resumes from
            // the newest frame received. A frame without an id leaves the old value.
            if (!f.id.empty()) since = f.id;
            std::string line = ndjson_line_of(f.data);
            if (!line.empty()) take(line, true);
        });
        // Still status 0, because the listing has been delivered by now; stopping the server ends
        // a follow this way.
        if (!opened) return 0;
    }
}

int cmd_stop() {
    auto reply = http_request("POST", "/stop", nullptr);
    if (!reply) return 1;
    if (reply->status != 200) {
        std::fprintf(stderr, kServerReturned, kRed, kReset, reply->status);
        return 1;
    }
    std::printf(kStopping, kRed, kReset);
    return 0;
}

int cmd_register(const Words& args) {
    // Too few words is the one case that gives 1, as it is found before a request is made. The
    // same holds for cmd_message and cmd_event.
    if (args.size() < 2) {
        std::fprintf(stderr, kRegisterUsage, kBold, kReset);
        return 1;
    }
    std::string body;
    body.reserve(256);
    // Quoting keeps a name with quotes or backslashes a single JSON string; joined in raw, it
    // would break the body.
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
    // A refusal prints the reply body along with the status, because the body says why, for
    // example that the queue is full.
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
    // Missing data and an empty word are treated alike: both leave the member out of the body and
    // the parentheses out of the output.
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
    // The state comes from the reply, not from the event name, because the server decides it: a
    // "note" sent after "error" still shows error.
    std::string state = read_string(qv::json::first_value(reply->body), "state", 15);
    std::printf(kEventFired, kGreen, kReset, std::string(name).c_str(), state_colour(state), state.c_str(),
                kReset);
    if (!data.empty()) std::printf(kEventData, kDim, std::string(data).c_str(), kReset);
    std::printf("\n");
    return 0;
}

}  // namespace host
