// The conversation store: an agent conversation (user, assistant, tool-use and
// tool-result messages) in memory and in its conversation file, plus the
// tolerant reader that every user of that file shares.
//
// The reader is a tolerant scanner, not a JSON parser: it finds the
// "messages" array, walks its objects by matching braces outside string
// literals, and in each object reads the string fields it knows by name
// (strings found and decoded by the JSON module). The writer produces one
// fixed layout.
//
// Files live under ".quelvane/conversations" of the current working directory:
// "<id>.json" per conversation and a symbolic link "latest" naming the most
// recently created or saved one.
#pragma once

#include <cstddef>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class qv_role : int { user = 0, assistant = 1, tool_use = 2, tool_result = 3 };

// "user", "assistant", "tool_use", "tool_result"; "unknown" for any other value.
const char* qv_role_name(qv_role role);
// The role a word names; any other word reads as user.
qv_role qv_role_from_name(std::string_view word);

struct qv_message {
    qv_role role = qv_role::user;
    std::optional<std::string> content;     // message text or tool result
    std::optional<std::string> tool_id;     // call id (tool_use) or the call answered (tool_result)
    std::optional<std::string> tool_name;   // tool_use
    std::optional<std::string> tool_input;  // the tool's input, a JSON text carried as a string
    bool is_error = false;                  // tool_result: the call failed
};

inline constexpr std::size_t QV_CONV_MAX_MESSAGES = 200;
inline constexpr std::size_t QV_CONV_ID_MAX = 63;
inline constexpr std::size_t QV_CONV_PATH_MAX = 4095;

// One conversation, owned by its holder. Holds at most QV_CONV_MAX_MESSAGES
// messages: adding beyond that is ignored and loading stops there.
struct qv_conv {
    std::string id;    // at most 63 bytes
    std::string cwd;   // at most 4095 bytes
    std::string path;  // file last loaded from or saved to, at most 4095 bytes
    std::vector<qv_message> messages;

    int count() const { return static_cast<int>(messages.size()); }
};

struct qv_conversation_info {
    std::string id;           // at most 63 bytes
    std::string preview;      // first user text, at most 124 bytes, never split inside a character
    std::time_t created = 0;  // from the id's date and time; 0 when the id holds none
    int message_count = 0;
};

// --- The store -------------------------------------------------------------

// Creates an empty conversation file with a fresh id and points "latest" at
// it; the id, or none.
std::optional<std::string> qv_conv_new();
// The id that "latest" names, or none.
std::optional<std::string> qv_conv_latest();
// Ids of all conversation files, ascending; empty when there are none or the
// folder cannot be read.
std::vector<std::string> qv_conv_list();

// 0, or -1. The record is cleared first; on failure it keeps what was filled
// before the failure (id, cwd, path).
int qv_conv_load(qv_conv& conv, std::string_view id);
int qv_conv_load_path(qv_conv& conv, std::string_view path);
// Replace the file atomically (a failed write leaves the old file whole).
// qv_conv_save also creates the folders and points "latest" at the id.
int qv_conv_save(qv_conv& conv);
int qv_conv_save_path(qv_conv& conv, std::string_view path);
void qv_conv_free(qv_conv& conv);

// Append a message holding copies of the texts (a missing text is stored as
// the empty text); nothing happens when the record is full.
void qv_conv_add_user(qv_conv& conv, std::optional<std::string_view> text);
void qv_conv_add_assistant(qv_conv& conv, std::optional<std::string_view> text);
void qv_conv_add_tool_use(qv_conv& conv, std::optional<std::string_view> tool_id,
                          std::optional<std::string_view> tool_name,
                          std::optional<std::string_view> tool_input);
void qv_conv_add_tool_result(qv_conv& conv, std::optional<std::string_view> tool_id,
                             std::optional<std::string_view> content, bool is_error);

// 0 when the conversation file was removed, else -1. "latest" is left as it is.
int qv_conv_delete(std::string_view id);
// Deletes all but the newest keep conversations; the number deleted. A
// negative keep deletes nothing.
int qv_conv_prune(int keep);
// 0 and a filled summary, or -1.
int qv_conv_info(std::string_view id, qv_conversation_info& info);
// Summaries of the conversations that hold at least one message, newest first.
std::vector<qv_conversation_info> qv_conv_list_info();

// --- The file format, shared with the compactor -----------------------------

// The escaping rule of every string value written.
std::string qv_json_escape(std::string_view text);

// The decoded value of the first string field "name" in text, or none when the
// field is missing, is not a string or is not closed. \" \\ \/ \n \r \t \b \f
// decode to their characters and \uXXXX (surrogate pairs included) to UTF-8;
// a \u escape that is not a valid character (a lone surrogate, fewer than four
// hexadecimal digits) becomes U+FFFD; any other escaped character stands for
// itself.
std::optional<std::string> qv_json_get_string(std::string_view text, std::string_view name);

// The texts of the message objects of a conversation file, in order, at most
// limit of them. An object that is never closed runs to the end of the text.
std::vector<std::string_view> qv_conv_scan(std::string_view text,
                                           std::size_t limit = std::numeric_limits<std::size_t>::max());
// The role of one message object ("role", else "type"; user when neither).
qv_role qv_conv_read_role(std::string_view object);
// All known fields of one message object.
qv_message qv_conv_read_message(std::string_view object);
// Appends one message in the file layout: from "    {\n" to "\n    }", without
// a separator after it.
void qv_conv_write_message(std::string& out, const qv_message& message);

