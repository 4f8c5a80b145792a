// The checkpoint trace of an agent session: one JSON object per line in
// ".quelvane/traces/<session id>.jsonl", plus a ring of the 100 most recent
// lines that can be printed when something goes wrong. Tracing is off until a
// file is opened; every record operation is a no-op while it is off.
//
// Process-wide and unguarded: call from one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Named points of an agent's processing; the name goes into every record.
enum class qv_checkpoint : int {
    api_response = 0,
    netstring_parse = 1,
    tool_use_add = 2,
    conv_save = 3,
    conv_load = 4,
    netstring_build = 5,
    api_request = 6,
    api_error = 7,
};

// "API_RESPONSE" ... "API_ERROR"; "UNKNOWN" for a value outside the eight.
const char* qv_checkpoint_name(qv_checkpoint cp);

inline constexpr std::size_t QV_TRACE_RING = 100;
inline constexpr std::size_t QV_TRACE_LINE_MAX = 4095;
inline constexpr std::size_t QV_TRACE_PREVIEW = 200;

// Opens ".quelvane/traces/<session_id>.jsonl" for appending (creating the
// folders), closing a trace that was open. 0, or -1 (tracing is then off).
int qv_trace_open(std::string_view session_id);
// Opens a named file for appending; the stored session id is kept. 0, or -1.
int qv_trace_open_path(std::string_view path);
// Closes the file, forgets its path and empties the ring; the session id stays.
void qv_trace_close();
// The session id given to qv_trace_open, or none.
std::optional<std::string> qv_trace_session();

// {"ts":..,"cp":..,"<key>":"<value>"}; nothing when key is missing.
void qv_trace_checkpoint(qv_checkpoint cp, std::optional<std::string_view> key,
                         std::optional<std::string_view> value);
// {"ts":..,"cp":..,"tool_id":..,"tool_name":..,"name_len":N,"input_len":N,"input_preview":..}
// The preview is at most 200 bytes of the escaped input, never cut inside an
// escape or a character, followed by "..." when the input is longer than 200.
void qv_trace_tool(qv_checkpoint cp, std::optional<std::string_view> tool_id,
                   std::optional<std::string_view> tool_name, std::optional<std::string_view> tool_input);
// {"ts":..,"cp":"API_ERROR","error":..,"context":..}
void qv_trace_api_error(std::optional<std::string_view> error, std::optional<std::string_view> context);

// Prints the last n lines written (oldest first) between two marker lines to
// standard error; n outside 1..100 means 20.
void qv_trace_dump(int n);
