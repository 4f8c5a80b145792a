// The gateway's HTTP API: routes a parsed request to the registry and builds
// the reply document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "host/http_request.hpp"
#include "host/registry.hpp"

namespace host {

struct Reply {
    int status;
    const char* content_type;
    std::string_view body;  // valid until the next request
    // A subscription to the event stream instead of a body: the events of
    // one session (or of all when null), from after since (-1: live only).
    bool stream = false;
    const SessionRecord* stream_session = nullptr;
    long long since = -1;
};

const char* reason_phrase(int status);

// A session id from a URL becomes a directory name: ".", "..", the empty id
// and ids with a backslash or a control character are refused.
bool is_safe_session_id(std::string_view id);

class Api {
  public:
    Api(Registry& registry, int port, std::int64_t start_time);

    Reply handle(const Request& req);
    // Set by POST /stop once its reply is built.
    bool stop_requested() const { return stop_; }

    // Appends the header of a reply, as it goes on the wire.
    static void append_header(std::string& out, const Reply& r, bool keep_alive);

  private:
    Reply json(int status, std::string_view body);
    Reply fixed(int status, const char* body);
    Reply status_summary();
    Reply session_list();
    void append_session_list(std::string& out);
    Reply page();
    Reply session_detail(std::string_view id);
    Reply event_stream(std::string_view id);
    Reply subscribe(const Request& req, const SessionRecord* session);
    Reply live_event(std::string_view id, std::string_view body);
    Reply register_session(std::string_view id, std::string_view body);
    Reply push_message(std::string_view id, std::string_view body);
    Reply pull_messages(std::string_view id, bool drain);
    // The record for a POST to id whose body must be one JSON object, created
    // when new, with the object in *object; sets *error otherwise (the id is
    // checked first, then the body, so a refused request creates nothing).
    SessionRecord* record_for_post(std::string_view id, std::string_view body, qv::json::Value* object,
                                   Reply* error);
    void write_event(const EventView& e);

    Registry& registry_;
    int port_;
    std::int64_t start_time_;
    bool stop_ = false;
    std::string body_;  // reused for every reply
};

}  // namespace host
