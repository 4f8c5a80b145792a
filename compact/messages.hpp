// Everything quelvane-compact says, in one place. All of it goes to standard
// error except the version line (and the conversation itself).
#pragma once

namespace compact::msg {

inline constexpr const char* kUsage =
    "Usage: %s -k <keep> [options]\n"
    "\nCompact conversation history, keeping last N messages.\n"
    "Preserves tool_use/tool_result pairs (never splits them).\n"
    "\nOptions:\n"
    "  -k N          Keep last N messages (required)\n"
    "  -i FILE       Input file (default: stdin)\n"
    "  -o FILE       Output file (default: stdout)\n"
    "  -s GUID       Compact session conversation in-place\n"
    "  -d DIR        Save before/after snapshots to DIR\n"
    "  -h, --help    Show this help\n"
    "  --version     Show version\n"
    "\nExamples:\n"
    "  cat conv.json | %s -k 12 > compacted.json\n"
    "  %s -k 20 -i .quelvane/sessions/abc/conversation.json\n"
    "  %s -k 12 -s 276d2e25-68e5-4da5-968c-39213bdc554a\n"
    "  %s -k 12 -i conv.json -d .quelvane/sessions/abc/compact\n";

inline constexpr const char* kVersion = "quelvane-compact %s\n";

inline constexpr const char* kKeepRequired = "Error: -k <keep> is required and must be > 0\n";
inline constexpr const char* kUnknownOption = "Unknown option: %s\n";
inline constexpr const char* kCannotLoadSession = "Error: cannot load session %s\n";
inline constexpr const char* kCannotLoad = "Error: cannot load %s\n";
inline constexpr const char* kCannotCreateTemp = "Error: cannot create temp file\n";
inline constexpr const char* kCannotReadStdin = "Error: cannot read stdin\n";
inline constexpr const char* kCannotParseStdin = "Error: cannot parse stdin JSON\n";
inline constexpr const char* kCompacting =
    "Compacting: %zu messages \xe2\x86\x92 %zu (cut %zu, keeping last %zu)\n";
inline constexpr const char* kAudit = "Audit: saved %03lld-before.json and %03lld-after.json to %s\n";
inline constexpr const char* kWarnCannotWrite = "Warning: cannot write %s\n";
inline constexpr const char* kNothingToCompact = "Nothing to compact.\n";
inline constexpr const char* kCannotWrite = "Error: cannot write %s\n";
inline constexpr const char* kWrote = "Wrote %zu messages to %s\n";
inline constexpr const char* kCannotOpenForWriting = "Error: cannot open %s for writing\n";

inline constexpr const char* kOutOfMemory = "Error: out of memory\n";
// Input that is not one JSON object with a "messages" array of objects:
// the file (or stdin) and what is wrong where. Nothing is written.
inline constexpr const char* kNotAConversation = "Error: %s is not a valid conversation: %s\n";
// A tool call or result that the kept part holds without its other half.
inline constexpr const char* kUnpaired = "Warning: %s\n";
inline constexpr const char* kStdinName = "stdin";

// Standard output, as named in the write error when it cannot be written.
inline constexpr const char* kStdoutName = "stdout";

}  // namespace compact::msg
