/*
 * Turns checkpoint events into JSON lines that go both to an append-mode file and to a fixed ring
 * in memory. One function-local static holds the file, the session id and the ring, and the open
 * file doubles as the on/off switch. A record function tests that switch, starts its line with
 * head, fits the fields to byte budgets and passes the line to emit, which needs an open file. The
 * dump reads the ring alone, so it also works while tracing is off.
 */
#include "libqvutil/qv_trace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "common/fd.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "libqvutil/qv_internal.hpp"
#include "libqvutil/qv_log.hpp"
#include "libqvutil/qv_platform.hpp"

namespace {

constexpr std::size_t kSessionMax = 31;
constexpr std::size_t kPathMax = 511;
// Room kept for a record's key (or error text) when its value must be cut.
constexpr std::size_t kKeyBudget = 1024;

struct TraceState {
    qv::UniqueFile file;
    std::string path;
    std::string session;
    std::array<std::string, QV_TRACE_RING> ring;
    // The slot the next record will take; once the ring has filled, that is the oldest line. An
    // empty string marks a slot that holds no record.
    std::size_t next = 0;
};

TraceState& state() {
    static TraceState s;
    return s;
}

// Opens path for appending in place of the current file; 0 or -1.
int open_file(const std::string& path) {
    TraceState& s = state();
    // The old file goes before the new one is tried, so a failed open leaves tracing off instead
    // of carrying on in the previous file.
    s.file.reset();
    s.path.clear();
    FILE* f = std::fopen(path.c_str(), "ae");
    if (!f) {
        qv_log_write(qv_log_level::warn, "trace: failed to open %s", path.c_str());
        return -1;
    }
    s.file.reset(f);
    s.path = qv::cut_field(path, kPathMax);
    return 0;
}

// Writes one record line, flushes it and keeps a copy in the ring.
void emit(std::string line) {
    TraceState& s = state();
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), s.file.get());
    std::fflush(s.file.get());
    // The ring copy goes without the line feed because qv_trace_dump adds its own.
    line.pop_back();
    s.ring[s.next] = std::move(line);
    s.next = (s.next + 1) % QV_TRACE_RING;
}

// Leaves the JSON object open: the caller appends its fields, each led by a comma, and the closing
// brace.
std::string head(qv_checkpoint cp) {
    return qv::strprintf("{\"ts\":\"%s\",\"cp\":\"%s\"", qvutil::log_stamp().c_str(), qv_checkpoint_name(cp));
}

std::string_view or_empty(std::optional<std::string_view> text) { return text.value_or(std::string_view()); }

// The escaped text cut to fit budget bytes, never inside an escape or a
// character, so an over-long record stays one valid JSON object.
std::string escaped(std::string_view text, std::size_t budget) { return qv::json_escape_cut(text, budget); }

// What is left of a record's 4095 bytes once used bytes are spoken for.
std::size_t room(std::size_t used) { return used >= QV_TRACE_LINE_MAX ? 0 : QV_TRACE_LINE_MAX - used; }

}  // namespace

const char* qv_checkpoint_name(qv_checkpoint cp) {
    switch (cp) {
        case qv_checkpoint::api_response: return "API_RESPONSE";
        case qv_checkpoint::netstring_parse: return "NETSTRING_PARSE";
        case qv_checkpoint::tool_use_add: return "TOOL_USE_ADD";
        case qv_checkpoint::conv_save: return "CONV_SAVE";
        case qv_checkpoint::conv_load: return "CONV_LOAD";
        case qv_checkpoint::netstring_build: return "NETSTRING_BUILD";
        case qv_checkpoint::api_request: return "API_REQUEST";
        case qv_checkpoint::api_error: return "API_ERROR";
    }
    // Reached when an integer outside the enumerators was cast to the type.
    return "UNKNOWN";
}

int qv_trace_open(std::string_view session_id) {
    if (session_id.empty()) return -1;
    TraceState& s = state();
    s.session = qv::cut_field(session_id, kSessionMax);
    char cwd[512];
    if (!::getcwd(cwd, sizeof cwd)) return -1;
    std::string dir = std::string(cwd) + "/.quelvane";
    struct stat st{};
    // Parent first, since traces lies inside it. The results of making the folders are not looked
    // at here; if one is still absent, fopen in open_file fails and gives the -1.
    if (::stat(dir.c_str(), &st) != 0) qv_make_dir(dir);
    dir += "/traces";
    if (::stat(dir.c_str(), &st) != 0) qv_make_dir(dir);
    return open_file(dir + "/" + s.session + ".jsonl");
}

int qv_trace_open_path(std::string_view path) {
    if (path.empty()) return -1;
    return open_file(std::string(path));
}

void qv_trace_close() {
    TraceState& s = state();
    s.file.reset();
    s.path.clear();
    // Swapping with a temporary gives up each line's buffer, where clear() could keep the
    // capacity. next may stay where it is, as the start slot is irrelevant in an empty ring.
    for (std::string& line : s.ring) std::string().swap(line);
}

std::optional<std::string> qv_trace_session() {
    const std::string& id = state().session;
    if (id.empty()) return std::nullopt;
    return id;
}

void qv_trace_checkpoint(qv_checkpoint cp, std::optional<std::string_view> key,
                         std::optional<std::string_view> value) {
    if (!state().file || !key) return;
    std::string line = head(cp);
    line += ",\"";
    line += escaped(*key, kKeyBudget);
    line += "\":\"";
    // The 2 pays for the closing quote and brace. With 100 bytes in line the value gets 4095 - 102
    // = 3993, which makes the record at most 4095 bytes before its line feed.
    line += escaped(or_empty(value), room(line.size() + 2));
    line += "\"}";
    emit(std::move(line));
}

void qv_trace_tool(qv_checkpoint cp, std::optional<std::string_view> tool_id,
                   std::optional<std::string_view> tool_name, std::optional<std::string_view> tool_input) {
    if (!state().file) return;
    std::string_view name = or_empty(tool_name);
    std::string_view input = or_empty(tool_input);
    std::string preview;
    if (!input.empty()) {
        preview = qv::json_escape_cut(input, QV_TRACE_PREVIEW);
        // Compares the raw length, not the escaped one: 200 raw bytes whose escaped form was cut
        // get no dots, while 201 raw bytes do.
        if (input.size() > QV_TRACE_PREVIEW) preview += "...";
    }
    std::string line = head(cp);
    line += ",\"tool_id\":\"";
    // Id and name take up to 1024 bytes each and the preview up to 203, 2251 in all, so this
    // record fits the line limit without calling room.
    line += escaped(or_empty(tool_id), kKeyBudget);
    line += "\",\"tool_name\":\"";
    line += escaped(name, kKeyBudget);
    line += qv::strprintf("\",\"name_len\":%zu,\"input_len\":%zu,\"input_preview\":\"", name.size(), input.size());
    line += preview;
    line += "\"}";
    emit(std::move(line));
    if (name.size() == 1) {
        std::string shown(name);
        qv_log_write(qv_log_level::warn, "trace: tool_name suspiciously short at %s: '%s' (len=%zu)", qv_checkpoint_name(cp),
               shown.c_str(), name.size());
    }
}

void qv_trace_api_error(std::optional<std::string_view> error, std::optional<std::string_view> context) {
    if (!state().file) return;
    std::string line = head(qv_checkpoint::api_error);
    line += ",\"error\":\"";
    line += escaped(or_empty(error), kKeyBudget * 2);
    line += "\",\"context\":\"";
    line += escaped(or_empty(context), room(line.size() + 2));
    line += "\"}";
    emit(std::move(line));
}

void qv_trace_dump(int n) {
    TraceState& s = state();
    if (n < 1 || n > static_cast<int>(QV_TRACE_RING)) n = 20;
    std::string out = "\n=== RECENT TRACE ENTRIES ===\n";
    // Adding the ring size first keeps the unsigned subtraction from wrapping. After 150 records
    // next is 50, so n = 3 starts at (50 + 100 - 3) % 100 = 47, the slot of record 148.
    std::size_t slot = (s.next + QV_TRACE_RING - static_cast<std::size_t>(n)) % QV_TRACE_RING;
    for (int i = 0; i < n; ++i) {
        // With fewer than n records the walk begins in unused slots; skipping them still prints
        // the rest oldest first.
        if (!s.ring[slot].empty()) {
            out += s.ring[slot];
            out += '\n';
        }
        slot = (slot + 1) % QV_TRACE_RING;
    }
    out += "=== END TRACE ===\n\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}
