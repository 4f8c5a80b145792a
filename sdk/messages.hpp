// Every text quelvane-sdk prints, in one place. Progress and errors go to
// standard error; assistant messages (print mode) and the container's
// terminal (agent mode) go to standard output.
#pragma once

#include "common/ansi.hpp"

namespace sdk::msg {

inline constexpr const char* kVersionStamp = QV_VERSION_STAMP;
inline constexpr const char* kDefaultImage = "quelvane-alpine";

// Command line and start-up.
inline constexpr const char* kVersion = "quelvane-sdk %s\n";
inline constexpr const char* kUnknownOption = "Unknown option: %s\n";
inline constexpr const char* kNoPrompt =
    "Error: No prompt provided. Use: %s \"your prompt\" or pipe stdin.\n";
inline constexpr const char* kAgentNeedsRepo = "Error: --agent requires -r <repo> or AGENTS_REPO_URL env\n";
inline constexpr const char* kCannotChdir = "Error: Cannot change to directory '%s': %s\n";
inline constexpr const char* kNoMode = "Error: quelvane-sdk requires --agent (host) or --print (container)\n";
inline constexpr const char* kBadSessionId =
    "Error: --session-id must be a plain name: not empty, not \".\" or \"..\", without \"/\", \"\\\" or "
    "control characters\n";
// Filled with the version, the program name (four times) and the image.
inline constexpr const char* kUsage =
    "quelvane-sdk %s - Headless agent runner\n"
    "\n"
    "Usage: %s [options] -p <prompt>\n"
    "\n"
    "Options:\n"
    "  --print             Print mode: forkpty \xe2\x86\x92 qv --headless, monitor + print (container)\n"
    "  -m MODEL    Model: large, medium, small\n"
    "  -p PROMPT   Prompt text (required)\n"
    "  --provider PROVIDER  Provider: quelvane, hosted, gemini, openai\n"
    "  --cwd DIR   Working directory\n"
    "  -v          Show version\n"
    "  -h          Show help\n"
    "\n"
    "Agent mode:\n"
    "  --agent NAME          Agent name (enables sandboxed agent mode)\n"
    "  --image IMAGE         Container image (default: %s)\n"
    "  -r, --repo URL        Git repository URL\n"
    "  -b, --branch NAME     Git branch (default: master)\n"
    "  --pat TOKEN           Personal access token for private repos\n"
    "\n"
    "Examples:\n"
    "  %s --print -p \"what is 2+2\"\n"
    "  %s --print -m large -p \"review this code\" < file.c\n"
    "  %s --agent MyAgent -r https://git.example.com/team/agents.git -p \"do task\"\n"
    "  cat *.c | %s --print -p \"find bugs\" > report.txt\n";

// Starting a program on a pseudo-terminal (both modes).
inline constexpr const char* kForkptyFailed = "forkpty: %s\n";
inline constexpr const char* kExecFailed = "execvp(%s): %s\n";
// After kExecFailed when the program was nowhere: where it was looked for.
inline constexpr const char* kLookedBesideThenPath = "  looked for %s, then for %s along PATH\n";
inline constexpr const char* kLookedOnPath = "  looked for %s along PATH\n";

// Print mode.
// cyan, reset, pid, session
inline constexpr const char* kPrintStarted = "%s[print]%s qv --headless pid=%d, session=%s\n";
inline constexpr const char* kSessionTimeout = "Error: Timeout waiting for session dir: %s\n";
inline constexpr const char* kExitedEarly = "Error: qv exited (code %d) before session started\n";

// How each kind of message file is printed: its colour, its mark, the text,
// the reset and a line feed (a tool result longer than kToolResultMax bytes
// is cut and gets kToolResultCut before the reset).
inline const char* const kToolCallColour = qv::ansi::kOrange;
inline constexpr const char* kToolCallMark = "\xe2\x86\x92 ";
inline const char* const kToolResultColour = qv::ansi::kLightGrey;
inline constexpr const char* kToolResultMark = "  ";
inline constexpr const char* kToolResultCut = "...";
inline const char* const kErrorColour = qv::ansi::kRed;
inline constexpr const char* kErrorMark = "\xe2\x9c\x97 ";
inline constexpr unsigned kToolResultMax = 500;

// Agent mode.
// Each: cyan, reset, then the values.
inline constexpr const char* kBuildingAgent = "%s[agent]%s Building agent: %s (in %s)\n";
inline constexpr const char* kInstance = "%s[agent]%s Instance: %s\n";
inline constexpr const char* kLaunching = "%s[agent]%s Launching container: %s\n";
inline constexpr const char* kDirsFailed = "Error: Failed to create directories\n";
// Without HOME the agents and instances directories live in a new private
// folder, named here so the user finds the instance's work.
inline constexpr const char* kPrivateDirs = "%s[agent]%s No HOME: agent directories in %s\n";
inline constexpr const char* kCommandTooLong =
    "Error: Agent command too long: %zu bytes, the kernel takes at most %zu in one argument "
    "(shorten the prompt)\n";

}  // namespace sdk::msg
