/*
 * Answers one parsed HTTP request at a time: handle refuses forbidden, oversized and cross-site
 * requests first, then picks a route by method and path and reads or changes the registry. The
 * JSON is written by hand into body_, one string shared by the replies, and a Reply merely views
 * that string or some fixed text. So a reply has to be sent or copied before the next call to
 * handle, which clears body_. A subscription carries no body, just a session pointer and a
 * starting number for the caller to stream from.
 */
#include "host/api.hpp"

#include <charconv>

#include <cstdio>
#include <cstring>

#include "common/text.hpp"
#include "host/gateway_time.hpp"
#include "host/messages.hpp"
#include "host/page.hpp"

namespace host {

namespace {
constexpr const char* kJson = "application/json";
constexpr const char* kNdjson = "application/x-ndjson";
constexpr const char* kHtml = "text/html; charset=utf-8";
// With its closing slash the prefix does not match "/sessions", which is the list; "/sessions/"
// does match and leaves an empty id.
constexpr std::string_view kSessionsPrefix = "/sessions/";
}  // namespace

// Has a phrase for each status this API sends; a new status needs a case here, or its status line
// reads "Unknown".
const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Payload Too Large";
        case 500:
            return "Internal Server Error";
    }
    return "Unknown";
}

bool is_safe_session_id(std::string_view id) {
    return qv::is_plain_name(id);
}

// Keeps a reference, so the registry has to outlive the Api. start_time is subtracted from
// now_seconds() and needs the same clock; port is just reported by /status.
Api::Api(Registry& registry, int port, std::int64_t start_time)
    : registry_(registry), port_(port), start_time_(start_time) {
    body_.reserve(8192);
}

// A stream reply ignores status, content_type and keep_alive: its header is fixed text. Other
// replies get their length from body, so body has to be final when this is called.
void Api::append_header(std::string& out, const Reply& r, bool keep_alive) {
    if (r.stream) {
        // No length: the stream lasts as long as the connection.
        out += "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
               "Access-Control-Allow-Origin: *\r\nConnection: keep-alive\r\n\r\n";
        return;
    }
    // Put together piece by piece: one reply per request, no format to read.
    char number[24];
    out += "HTTP/1.1 ";
    // to_chars returns the end of the digits it wrote, without a terminator, and append takes that
    // range. 24 characters hold the 20 digits of the largest 64-bit size.
    out.append(number, std::to_chars(number, number + sizeof number, r.status).ptr);
    out += ' ';
    out += reason_phrase(r.status);
    out += "\r\nContent-Type: ";
    out += r.content_type;
    out += "\r\nContent-Length: ";
    out.append(number, std::to_chars(number, number + sizeof number, r.body.size()).ptr);
    out += "\r\nAccess-Control-Allow-Origin: *\r\nConnection: ";
    out += keep_alive ? "keep-alive" : "close";
    out += "\r\n\r\n";
}

// Copies nothing. Call it once body_ is complete, since a later append could move the text or
// leave the view short.
Reply Api::json(int status, std::string_view body) {
    return Reply{status, kJson, body};
}
Reply Api::fixed(int status, const char* body) {
    return Reply{status, kJson, body};
}

Reply Api::handle(const Request& req) {
    body_.clear();
    // These checks come before routing, so a refused request reaches neither the registry nor
    // stop_.
    if (req.forbidden) return fixed(403, msg::kForbiddenBody);
    if (req.body_too_large) return fixed(413, msg::kBodyTooLargeBody);
    std::string_view method = req.method;
    std::string_view path = req.path;
    bool get = method == "GET", post = method == "POST";
    // A page on another site may make the user's browser send simple
    // requests (a form's POST, an <img>) without an Origin: nothing that
    // changes state is taken from it.
    if (req.cross_site && (!get || req.drain)) return fixed(403, msg::kForbiddenBody);
    bool wants_stream = req.accepts_event_stream || query_flag(req.query, "stream");

    // These paths are served for one method each. With another method they fall through to the
    // prefix test and get 404, not 405: POST /status is "not found".
    if (get && path == "/health") return fixed(200, msg::kHealthBody);
    if (get && path == "/") return page();
    if (get && path == "/status") return status_summary();
    if (get && path == "/sessions") return session_list();
    if (get && path == "/events") return subscribe(req, nullptr);
    if (post && path == "/stop") {
        // Just raises the flag that stop_requested() returns, so the reply can still go out before
        // the caller stops.
        stop_ = true;
        return fixed(200, msg::kStoppingBody);
    }
    if (!path.starts_with(kSessionsPrefix)) return fixed(404, msg::kNotFoundBody);

    std::string_view rest = path.substr(kSessionsPrefix.size());
    std::size_t slash = rest.find('/');
    // For "s1/events" slash is 2 and the id "s1". Without a slash find gives npos, and substr(0,
    // npos) takes the whole rest.
    std::string_view id = rest.substr(0, slash);
    id = session_id_of(id);
    if (slash != std::string_view::npos) {
        std::string_view word = rest.substr(slash + 1);
        if (word == "events") {
            if (get && wants_stream) {
                // Looked up here so that an unknown session gets a plain 404 instead of an open
                // stream; null passed to subscribe would mean the events of all sessions.
                const SessionRecord* r = registry_.find(id);
                if (!r) return fixed(404, msg::kSessionNotFoundBody);
                return subscribe(req, r);
            }
            if (get) return event_stream(id);
            if (post) return live_event(id, req.body);
            return fixed(405, msg::kMethodNotAllowedBody);
        }
        if (word == "register") {
            if (post) return register_session(id, req.body);
            return fixed(405, msg::kMethodNotAllowedBody);
        }
        if (word == "messages") {
            if (get) return pull_messages(id, req.drain);
            if (post) return push_message(id, req.body);
            return fixed(405, msg::kMethodNotAllowedBody);
        }
        return fixed(404, msg::kNotFoundBody);
    }
    if (get) return session_detail(id);
    return fixed(405, msg::kMethodNotAllowedBody);
}

Reply Api::status_summary() {
    long up = static_cast<long>(now_seconds() - start_time_);
    // A clock set back since the start would make the difference negative.
    if (up < 0) up = 0;
    qv::append_printf(body_,
                      "{\"version\":\"%s\",\"port\":%d,\"uptime\":\"%s\",\"uptime_s\":%ld,\"sessions\":%d,"
                      "\"active\":%d,\"total_events\":%u}",
                      msg::kVersion, port_, uptime_text(up).text, up, registry_.size(),
                      registry_.active_count(), registry_.total_events());
    return json(200, body_);
}

Reply Api::session_list() {
    append_session_list(body_);
    return json(200, body_);
}

// Appends to the given string rather than to body_, because page needs the raw list apart from the
// document it is building.
void Api::append_session_list(std::string& b) {
    registry_.scan();
    b += '[';
    for (int i = 0; i < registry_.size(); ++i) {
        const SessionRecord& r = registry_.at(i);
        if (i > 0) b += ',';
        b += "{\"id\":";
        append_json_string(b, r.id);
        b += ",\"state\":\"";
        b += state_name(r.state);
        b += "\",\"last_event\":\"";
        // A session without events has last_event_time 0 and shows the time it was discovered.
        b += gateway_timestamp(r.last_event_time ? r.last_event_time : r.discovered).text;
        qv::append_printf(b, "\",\"event_count\":%u", r.event_count);
        if (r.metadata_loaded) {
            b += ",\"model\":";
            append_json_string(b, r.model);
            b += ",\"provider\":";
            append_json_string(b, r.provider);
        }
        b += '}';
    }
    b += ']';
}

// The page comes with the session list as it is now, so its first rows need
// no second request. Every '<' in the list is written as \u003c (the same
// text to JSON), so nothing in a name or a model can end the element.
Reply Api::page() {
    // Has to match the tag in the page's text character for character; otherwise the page goes out
    // as it is, without a list.
    static constexpr std::string_view kOpen = "<script id=\"first-list\" type=\"application/json\">";
    std::string_view html = page_html();
    std::size_t start = html.find(kOpen);
    // A missing tag makes end npos as well, so the one test below covers a missing start and a
    // missing end.
    std::size_t end = start == std::string_view::npos ? start : html.find("</script>", start);
    if (end == std::string_view::npos) return Reply{200, kHtml, html};
    start += kOpen.size();
    std::string list;
    append_session_list(list);
    // Each '<' grows from one byte to six, five more, so the extra eighth covers one '<' in 40
    // characters; with more of them the string simply grows.
    body_.reserve(html.size() + list.size() + list.size() / 8);
    body_.append(html.substr(0, start));
    for (char c : list) {
        if (c == '<')
            body_ += "\\u003c";
        else
            body_ += c;
    }
    body_.append(html.substr(end));
    return Reply{200, kHtml, body_};
}

// Appends one object and no separator: session_detail puts commas between events, event_stream a
// newline after each.
void Api::write_event(const EventView& e) {
    std::string& b = body_;
    qv::append_printf(b, "{\"seq\":%u,\"event\":", e.seq);
    append_json_string(b, e.name);
    b += ",\"ts\":\"";
    b += gateway_timestamp(e.time).text;
    b += '"';
    if (!e.data.empty()) {
        b += ",\"data\":";
        append_event_data(b, e.data, e.data_is_json);
    }
    b += '}';
}

Reply Api::session_detail(std::string_view id) {
    const SessionRecord* r = registry_.find(id);
    if (!r) return fixed(404, msg::kSessionNotFoundBody);
    std::string& b = body_;
    b += "{\"id\":";
    append_json_string(b, r->id);
    b += ",\"state\":\"";
    b += state_name(r->state);
    b += "\",\"discovered\":\"";
    b += gateway_timestamp(r->discovered).text;
    b += "\",\"last_event\":\"";
    b += gateway_timestamp(r->last_event_time ? r->last_event_time : r->discovered).text;
    qv::append_printf(b, "\",\"event_count\":%u,\"buffered_events\":%d", r->event_count, r->ring_count);
    if (r->metadata_loaded) {
        b += ",\"model\":";
        append_json_string(b, r->model);
        b += ",\"provider\":";
        append_json_string(b, r->provider);
        if (r->cwd[0]) {
            b += ",\"cwd\":";
            append_json_string(b, r->cwd);
        }
        if (r->start_epoch != 0) {
            b += ",\"start_time\":\"";
            b += gateway_timestamp(r->start_epoch).text;
            b += '"';
        }
    }
    if (r->registered[0]) {
        b += ",\"registered\":";
        append_json_string(b, r->registered);
    }
    if (r->queue_count > 0) qv::append_printf(b, ",\"queued_messages\":%d", r->queue_count);
    b += ",\"recent_events\":[";
    // Index 0 is the oldest buffered event. With 12 buffered n is 10 and k runs from 2 to 11; with
    // 3 it runs from 0 to 2, and with none the array stays empty.
    int n = std::min(r->ring_count, 10);
    for (int k = r->ring_count - n; k < r->ring_count; ++k) {
        if (k > r->ring_count - n) b += ',';
        write_event(Registry::event(*r, k));
    }
    b += "]}";
    return json(200, b);
}

// Builds no listing, just says what to stream. The record pointer goes into the reply as it is, so
// the record has to stay in place while the stream uses it.
Reply Api::subscribe(const Request& req, const SessionRecord* session) {
    Reply r{200, "text/event-stream", {}};
    r.stream = true;
    r.stream_session = session;
    // A browser that reconnects says where it stopped; a client may say so
    // in the query instead.
    r.since = req.last_event_id >= 0 ? req.last_event_id : query_number(req.query, "since");
    return r;
}

// A finite listing of what is buffered now, one JSON object per line, oldest first. A session
// without events gives 200 with an empty body.
Reply Api::event_stream(std::string_view id) {
    const SessionRecord* r = registry_.find(id);
    if (!r) return fixed(404, msg::kSessionNotFoundBody);
    for (int k = 0; k < r->ring_count; ++k) {
        write_event(Registry::event(*r, k));
        body_ += '\n';
    }
    return Reply{200, kNdjson, body_};
}

// The shared start of the three POST routes. A null return means *error is filled and has to be
// returned as it is; otherwise *error is untouched.
SessionRecord* Api::record_for_post(std::string_view id, std::string_view body, qv::json::Value* object,
                                    Reply* error) {
    if (!is_safe_session_id(id)) {
        *error = fixed(400, msg::kInvalidIdBody);
        return nullptr;
    }
    qv::json::Error err;
    if (!qv::json::validate(body, &err)) {
        body_ = msg::kInvalidJsonBodyHead;
        append_json_string(body_, std::string(msg::kInvalidJsonBody) + err.text());
        body_ += '}';
        *error = json(400, body_);
        return nullptr;
    }
    *object = qv::json::first_value(body);
    if (!object->is_object()) {
        *error = fixed(400, msg::kNotAnObjectBody);
        return nullptr;
    }
    // find comes first so that known sessions still take posts when the table is full; only a new
    // id then gets the 500.
    SessionRecord* r = registry_.find(id);
    if (!r) r = registry_.create(id);
    if (!r) *error = fixed(500, msg::kMaxSessionsBody);
    return r;
}

Reply Api::live_event(std::string_view id, std::string_view body) {
    Reply error{};
    qv::json::Value object;
    SessionRecord* r = record_for_post(id, body, &object, &error);
    if (!r) return error;
    // By now the session exists, so a body without a string "event" is answered 400 but leaves a
    // new session in the table, with no event.
    auto event = qv::json::member(object, "event");
    if (!event || !event->is_string()) return fixed(400, msg::kMissingEventBody);
    std::string name = *event->string(kEventNameSize - 1);
    EventData data;
    if (auto value = qv::json::member(object, "data")) data = event_data_of(value->raw);
    if (registry_.record_live_event(*r, name, data.text, data.is_json) == Recorded::refused)
        return fixed(403, msg::kLinkedLogBody);
    std::string& b = body_;
    b += "{\"ok\":true,\"session\":";
    append_json_string(b, r->id);
    // seq here is the count after recording, so 1 for a session's first event, while the listings
    // number that same event 0.
    qv::append_printf(b, ",\"state\":\"%s\",\"seq\":%u}", state_name(r->state), r->event_count);
    return json(201, b);
}

Reply Api::register_session(std::string_view id, std::string_view body) {
    Reply error{};
    qv::json::Value object;
    SessionRecord* r = record_for_post(id, body, &object, &error);
    if (!r) return error;
    auto name = qv::json::member_string(object, "session", kRegisteredSize - 1);
    if (!name) return fixed(400, msg::kMissingSessionBody);
    registry_.register_name(*r, *name);
    std::string& b = body_;
    b += "{\"ok\":true,\"session\":";
    append_json_string(b, r->id);
    b += ",\"registered\":";
    append_json_string(b, r->registered);
    b += '}';
    return json(200, b);
}

Reply Api::push_message(std::string_view id, std::string_view body) {
    Reply error{};
    qv::json::Value object;
    SessionRecord* r = record_for_post(id, body, &object, &error);
    if (!r) return error;
    auto text = qv::json::member_string(object, "message", kMessageSize - 1);
    if (!text) return fixed(400, msg::kMissingMessageBody);
    if (!registry_.queue_message(*r, *text)) return fixed(500, msg::kQueueFullBody);
    body_.clear();
    body_ += "{\"ok\":true,\"session\":";
    append_json_string(body_, r->id);
    qv::append_printf(body_, ",\"queued\":%d}", r->queue_count);
    return json(201, body_);
}

Reply Api::pull_messages(std::string_view id, bool drain) {
    SessionRecord* r = registry_.find(id);
    if (!r) return fixed(404, msg::kSessionNotFoundBody);
    std::string& b = body_;
    b += "{\"session\":";
    append_json_string(b, r->id);
    b += ",\"messages\":[";
    for (int k = 0; k < r->queue_count; ++k) {
        // The queue is a ring: queue_head is the oldest message and the index wraps. With
        // queue_head at kQueueSize - 1, k = 1 reads slot 0.
        const QueuedMessage& m = r->queue[(r->queue_head + k) % kQueueSize];
        if (k > 0) b += ',';
        b += "{\"message\":";
        append_json_string(b, std::string_view(m.text, m.len));
        b += ",\"ts\":\"";
        b += gateway_timestamp(m.time).text;
        b += "\"}";
    }
    b += "]}";
    // Only a request that asks for it takes the messages: a plain GET (an
    // <img> on some page, a curious browser) leaves the queue as it is.
    if (drain) {
        // The messages are already copied into body_, so emptying the queue cannot touch this
        // reply.
        r->queue_head = 0;
        r->queue_count = 0;
    }
    return json(200, b);
}

}  // namespace host
