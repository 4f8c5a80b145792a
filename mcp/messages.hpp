// Every text quelvane-mcp prints, in one place. Formats are printf formats;
// colours are written whether or not the output is a terminal.
#pragma once

#include "common/ansi.hpp"

namespace mcp::msg {

using namespace qv::ansi;  // kReset, kBold, kDim, kRed, kGreen, kYellow, kCyan

// Diagnostic line heads (standard error).
inline constexpr const char* kInfoHead = "%sinfo%s: ";
// The two %s take a colour and its reset. The tests compare the finished head byte for byte as
// "\033[31merror\033[0m: ", so a change of word, colour or spacing here has to be made there too.
inline constexpr const char* kErrorHead = "%serror%s: ";

// Configuration.
inline constexpr const char* kConfigFound = "config: %s";
// Takes three int arguments. Printf arguments are not converted to fit the format, so a
// std::size_t such as vector::size() has to be cast to int first.
inline constexpr const char* kLoaded = "loaded %d servers, %d allow, %d deny";
inline constexpr const char* kBadServerDef = "bad server def (no colon): %s";
inline constexpr const char* kCannotOpenMcpFile = "cannot open .mcp file: %s: %s";
inline constexpr const char* kLoadingMcpFile = "loading .mcp file: %s";
// Takes three strings and then an int. The environment appears as a count, which keeps its values
// out of the log.
inline constexpr const char* kMcpFileServer = ".mcp: server=%s cmd=%s args=%s env_count=%d";
inline constexpr const char* kCannotWriteConfig = "cannot write config: %s: %s";
inline constexpr const char* kGeneratedConfig = "generated config: %s";
inline constexpr const char* kUsingExternalConfig = "using external config: %s";
inline constexpr const char* kCannotReadConfig = "cannot read config: %s: %s";
inline constexpr const char* kNoServersError = "No MCP servers configured.";
// Has no newline, like the other diagnostic texts: the diagnostic writer adds the head and the
// line end. For "nope" standard error gets the head, "no server 'nope' configured" and one
// newline. A \n added here would leave a blank line.
inline constexpr const char* kNoSuchServer = "no server '%s' configured";
// Written as it stands (not as an "error:" line).
inline constexpr const char* kToolNotAllowed = "Error: tool '%s:%s' is not allowed by MCP_ALLOW/MCP_DENY";

// list.
inline constexpr const char* kListHeading = "%sMCP Servers%s (%d)\n\n";
// Ends without a newline, so whatever is printed next continues the same line. The first three %s
// are colour, text and reset.
inline constexpr const char* kListServer = "  %s%s%s  %s%s";
// Carries its own leading space, so a server without arguments can leave the whole piece out and
// no stray blank remains.
inline constexpr const char* kListArgs = " %s";
// The values land between the quotes as they are, since printf escapes nothing. A quote or
// backslash in a command must be JSON-escaped before it gets here, or the list stops being valid
// JSON. Separators and brackets are not part of the entry.
inline constexpr const char* kListJsonEntry = "{\"name\":\"%s\",\"command\":\"%s\",\"args\":\"%s\"}";
inline constexpr const char* kNoServers = "No MCP servers configured.\n";
inline constexpr const char* kNoServersHint = "Add to quelvane-env.txt: MCP_SERVER=name:command:args\n";

// Runtime.
inline constexpr const char* kCliFound = "mcp-cli found: %s";
inline constexpr const char* kCliUrlMissing = "MCP_CLI_URL not configured (set in quelvane-env.txt or environment)";
inline constexpr const char* kDownloading = "%sDownloading mcp-cli...%s\n";
inline constexpr const char* kDownloadingFrom = "downloading from %s";
inline constexpr const char* kInstalled = "%s✓ mcp-cli installed: %s%s\n";
inline constexpr const char* kDownloadFailed = "failed to download mcp-cli: %s";
inline constexpr const char* kDownloadUnknown = "unknown";
// The expected digest comes first and the computed one second. Both are strings, so the compiler
// cannot notice a swap.
inline constexpr const char* kChecksumMismatch = "mcp-cli checksum mismatch: expected %s, got %s";
inline constexpr const char* kChecksumFailed = "cannot compute the checksum of the download: %s";
inline constexpr const char* kChecksumMissing =
    "MCP_CLI_SHA256 not configured: mcp-cli is downloaded only with the SHA-256 digest to check it against";
// Needs one argument, the location that is named beside PATH.
inline constexpr const char* kCliUnavailable =
    "mcp-cli not available: it is neither %s nor on PATH. Install it in one of these places, or set "
    "MCP_CLI_URL and MCP_CLI_SHA256 to have it downloaded.";
inline constexpr const char* kExec = "exec: %s";
inline constexpr const char* kClientSaid = "mcp-cli: %s";
// Takes two separate numbers of seconds, the limit that ran out and the configured setting, so the
// text stays right when the two differ.
inline constexpr const char* kClientTimedOut =
    "mcp-cli did not finish within %d s and was stopped (MCP_TIMEOUT is %d s)";

// discover.
inline constexpr const char* kDiscoveryFailed = "mcp-cli discovery failed (exit=%d)";
inline constexpr const char* kDimmedOutput = "%s%s%s\n";
inline constexpr const char* kDenied = "denied: %s/%s";
// Takes the server name and then the reason, as in "server 'hung' failed: timed out after 8 s".
// The end-to-end test compares this line exactly.
inline constexpr const char* kServerFailed = "server '%s' failed: %s";
inline constexpr const char* kFetchingSchemas = "%sFetching schemas for %d tools...%s\n";
inline constexpr const char* kNoTools = "No tools discovered.\n";
// The last %s has no quotes around it because the schema is inserted as JSON, not as a string. It
// must be a complete JSON value: an empty string would leave "input_schema":} and spoil the
// output. The four quoted fields need escaped text instead.
inline constexpr const char* kToolJson =
    "{\"name\":\"%s\",\"server\":\"%s\",\"tool\":\"%s\",\"description\":\"%s\",\"input_schema\":%s}";
inline constexpr const char* kToolsDiscovered = "\n%s%d tools discovered%s\n\n";
inline constexpr const char* kServerHeading = "%s%s%s\n";
// %-40s pads the name to 40 bytes so that descriptions line up: "echo" gets 36 blanks. A longer
// name is not cut but pushes its description to the right. The colour codes stay outside the
// padded field, where they would otherwise count towards the width.
inline constexpr const char* kToolLine = "  %s•%s %-40s %s%s%s\n";
inline constexpr const char* kNoDescription = "(no description)";

// info.
inline constexpr const char* kInfoJson = "{\"server\":\"%s\",\"tool\":\"%s\",\"input_schema\":%s}\n";
// Takes colour, text and reset twice, for the server and then the tool. The end-to-end test
// expects bold for the first and cyan for the second.
inline constexpr const char* kInfoTitle = "%s%s%s / %s%s%s\n\n";
inline constexpr const char* kInputSchema = "%sInput Schema:%s\n";
inline constexpr const char* kNoSchema = "(no schema)";

// call.
inline constexpr const char* kCallFailed = "mcp-cli call failed";
// Complete as it stands and takes no arguments. It repeats the words of kCallFailed, so the two
// should change together.
inline constexpr const char* kCallFailedJson = "{\"output\":\"Error: mcp-cli call failed\",\"is_error\":true}\n";
// The first %s is escaped text inside quotes; the second stands bare and must be the word true or
// false to give a JSON boolean. A tool's JSON answer therefore becomes a string in "output", and a
// reader has to parse it a second time.
inline constexpr const char* kCallJson = "{\"output\":\"%s\",\"is_error\":%s}\n";
// The same with what mcp-cli said on standard error when it failed.
inline constexpr const char* kCallJsonWithError = "{\"output\":\"%s\",\"is_error\":true,\"error\":\"%s\"}\n";
inline constexpr const char* kErrorJson = "{\"output\":\"%s\",\"is_error\":true}\n";
inline constexpr const char* kCannotWriteInput = "cannot write input file: %s: %s";

// test.
inline constexpr const char* kTesting = "Testing %s%s%s";
// Opens the bracket that kTestingEnd closes, with kTestingArgs between them if there are
// arguments. Command "node" with arguments "a.js,stdio" gives " (node a.js,stdio)". A caller that
// uses this piece must also append the closing one.
inline constexpr const char* kTestingCommand = " (%s";
inline constexpr const char* kTestingArgs = " %s";
inline constexpr const char* kTestingEnd = ")";
inline constexpr const char* kTestingDots = " ...\n";
// The exit status sits between the two colour strings, so the argument order is colour, number,
// reset. A number passed where %s is expected is undefined behaviour.
inline constexpr const char* kTestDiscoveryFailed = "  %s✗ mcp-cli discovery failed (exit=%d)%s\n";
inline constexpr const char* kTestServerNotFound = "  %s✗ Server not found in mcp-cli output%s\n";
inline constexpr const char* kTestServerFailed = "  %s✗ Server failed: %s%s\n";
inline constexpr const char* kTestReachable = "  %s✓ Server reachable%s\n";
// Takes colour, count and reset in that order, with the count as an int.
inline constexpr const char* kTestToolCount = "  %s✓ %d tools available%s\n";
inline constexpr const char* kTestSchemaWorks = "  %s✓ Schema fetch works (tested: %s)%s\n";
// Marked ~ and not ✗ because an empty schema does not fail the test command, which still ends with
// status 0.
inline constexpr const char* kTestSchemaEmpty = "  %s~ Schema fetch returned empty (tested: %s)%s\n";
inline constexpr const char* kTestSchemaFailed = "  %s✗ Schema fetch failed (tested: %s)%s\n";

// Command line.
inline constexpr const char* kUnknownCommand = "unknown command: %s";
inline constexpr const char* kUsageCall = "usage: quelvane-mcp call <server> <tool> [json]";
inline constexpr const char* kUsageInfo = "usage: quelvane-mcp info <server> <tool>";
inline constexpr const char* kUsageTest = "usage: quelvane-mcp test <server>";
inline constexpr const char* kVersionLine = "quelvane-mcp %s\n";

// The usage text; %s pairs are bold and reset, the last %s the version.
inline constexpr const char* kUsage =
    "%squelvane-mcp%s — MCP (Model Context Protocol) tool management\n"
    "\n"
    "%sUsage:%s\n"
    "  quelvane-mcp discover [--json]               Discover tools from all servers\n"
    "  quelvane-mcp call <server> <tool> [json]      Call a tool\n"
    "  quelvane-mcp list [--json]                    List configured servers\n"
    "  quelvane-mcp info <server> <tool> [--json]    Get tool schema details\n"
    "  quelvane-mcp test <server>                    Test server connectivity\n"
    "  quelvane-mcp -h                               Help\n"
    "\n"
    "%sOptions:%s\n"
    "  --json           Output JSON (for machine consumption)\n"
    "  -v, --verbose    Verbose logging to stderr\n"
    "  --config <path>  Override mcp_servers.json path\n"
    "  --mcp-file <path> Load .mcp format file (quelvane-agent-dotnet-generator)\n"
    "\n"
    "%sConfig (quelvane-env.txt):%s\n"
    "  MCP=1                                         Enable MCP\n"
    "  MCP_SERVER=name:command:arg1,arg2             Server definition\n"
    "  MCP_CONFIG=/path/to/mcp_servers.json          External config\n"
    "  MCP_FILE=/path/to/.mcp                        .mcp format file\n"
    "  MCP_ALLOW=server:pattern                      Allow tool pattern\n"
    "  MCP_DENY=server:pattern                       Deny tool pattern\n"
    "\n"
    "%sExamples:%s\n"
    "  quelvane-mcp list\n"
    "  quelvane-mcp discover --json\n"
    "  quelvane-mcp test devkit\n"
    "  quelvane-mcp info devkit send_email\n"
    "  quelvane-mcp call devkit send_email '{\"to\":\"ada@example.com\"}'\n"
    "  echo '{\"path\":\"/tmp\"}' | quelvane-mcp call filesystem read_dir\n"
    "\n"
    "%sRuntime:%s mcp-cli (auto-downloaded to ~/.quelvane/bin/)\n"
    "Version: %s\n";

}  // namespace mcp::msg
