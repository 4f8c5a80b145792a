// The frames of the live event stream (server-sent events): one per event
// recorded, one per change of a session's state, and the replay a client
// that reconnects gets first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/registry.hpp"

namespace host {

// Sent every so often so proxies and browsers keep a quiet stream open.
inline constexpr std::string_view kKeepaliveFrame = ": keepalive\n\n";

// "id: <seq>\nevent: event\ndata: <object>\n\n": the object holds the
// server-wide "seq", "session", the session's own "session_seq" (the "seq"
// of its NDJSON listing), "event", "ts", "data" (as stored; "" for none) and
// "src" ("host" for a live event, "log" for a line read from the log).
void append_event_frame(std::string& out, const SessionRecord& r, const EventView& e);

// "event: state\ndata: {"session":..,"state":..,"seq":<cause>,"ts":..}\n\n".
void append_state_frame(std::string& out, const SessionRecord& r, std::uint32_t cause);

// "event: lost\ndata: {"lost":<count>,"since":<since>}\n\n".
void append_lost_frame(std::string& out, std::uint64_t lost, long long since);

// What a subscriber that has seen every event up to since gets first: the
// events after it still held in the rings, oldest first, preceded by a lost
// frame when some are gone. only: one session, or null for all. A since
// beyond the newest event came from an earlier run of the server: everything
// held is sent again.
void append_replay(std::string& out, const Registry& registry, const SessionRecord* only, long long since);

// The line the NDJSON listing of a session shows for the event of a stream
// frame's data ("{"seq":<session_seq>,"event":..,"ts":..[,"data":..]}\n"),
// or empty when the data is not such an event.
std::string ndjson_line_of(std::string_view frame_data);

}  // namespace host
