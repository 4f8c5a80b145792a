// Every text quelvane-host prints or answers, kept together so they can be
// read and checked at a glance. The printf formats are filled by the callers.
#pragma once

#include <string_view>

#include "common/ansi.hpp"

namespace host::msg {

// Colours, written whether or not the output is a terminal.
using namespace qv::ansi;  // kReset, kBold, kDim, kRed, kGreen, kYellow, kCyan

// QV_VERSION_STAMP has to be a constant expression that converts to const char*, or nothing that
// includes this header compiles.
inline constexpr const char* kVersion = QV_VERSION_STAMP;
// An int, which suits the %d of kCannotBind and kAlreadyRunning; kStatusPort wants a long instead.
inline constexpr int kDefaultPort = 7432;

// ---- serve -------------------------------------------------------------
inline constexpr const char* kInvalidPort = "%sError:%s invalid port\n";
// Arguments in order: string, string, int, int. The two strings enclose the whole sentence here,
// while the error formats enclose just the word "Error:".
inline constexpr const char* kAlreadyRunning = "%sServer already running%s (pid %d, port %d)\n";
inline constexpr const char* kNoSocket = "%sError:%s cannot create socket\n";
// The reason comes last, as a string after the int port.
inline constexpr const char* kCannotBind = "%sError:%s cannot bind to port %d \u2014 %s\n";
inline constexpr const char* kListenFailed = "%sError:%s listen failed\n";
inline constexpr const char* kForkFailed = "%sError:%s fork failed\n";
// The daemon's parent, once the child serves.
inline constexpr const char* kDaemonStarted = "%s\u25cf%s quelvane-host started (pid %d, port %d)\n";
// The daemon's child ended before it could serve.
inline constexpr const char* kDaemonFailed = "%sError:%s quelvane-host did not start\n";
inline constexpr const char* kServerStopped = "\n  %s\u25cf%s Server stopped\n\n";
// Request log line: time, method, path.
inline constexpr const char* kRequestLog = "  %s%s%s %s%-4s%s %s\n";

// ---- replies -----------------------------------------------------------
inline constexpr const char* kHealthBody = "{\"status\":\"ok\"}";
// A finished JSON text without conversions, like the other constants here that hold a whole
// object, so it can go out as it is.
inline constexpr const char* kStoppingBody = "{\"status\":\"stopping\"}";
inline constexpr const char* kNotFoundBody = "{\"error\":\"not found\"}";
inline constexpr const char* kSessionNotFoundBody = "{\"error\":\"session not found\"}";
inline constexpr const char* kMethodNotAllowedBody = "{\"error\":\"method not allowed\"}";
// Fits the case where Registry::create returns null because kMaxSessions (256) records exist.
inline constexpr const char* kMaxSessionsBody = "{\"error\":\"max sessions reached\"}";
// A POST body that is not JSON: the head, then the fault as a JSON string
// ("invalid JSON body: <what> at line L, column C (byte O)"), then "}".
inline constexpr const char* kInvalidJsonBodyHead = "{\"error\":";
// Plain text, not JSON: the fault has to be joined to it before the whole is quoted once, since a
// quote or backslash in the fault would otherwise break the reply.
inline constexpr std::string_view kInvalidJsonBody = "invalid JSON body: ";
inline constexpr const char* kNotAnObjectBody = "{\"error\":\"the body must be a JSON object\"}";
// The field name stands in single quotes because those need no escape inside a JSON string.
inline constexpr const char* kMissingEventBody = "{\"error\":\"missing 'event' field\"}";
inline constexpr const char* kMissingSessionBody = "{\"error\":\"missing 'session' field\"}";
inline constexpr const char* kMissingMessageBody = "{\"error\":\"missing 'message' field\"}";
// Fits a false from Registry::queue_message, which holds at most kQueueSize (16) messages per
// session.
inline constexpr const char* kQueueFullBody = "{\"error\":\"message queue full\"}";
inline constexpr const char* kInvalidIdBody = "{\"error\":\"invalid session id\"}";
inline constexpr const char* kForbiddenBody = "{\"error\":\"forbidden\"}";
// Fits Recorded::refused from Registry::record_live_event.
inline constexpr const char* kLinkedLogBody = "{\"error\":\"session folder or log is a symbolic link\"}";
inline constexpr const char* kBodyTooLargeBody = "{\"error\":\"request body too large\"}";

// ---- client ------------------------------------------------------------
inline constexpr const char* kNotRunning =
    "%sError:%s quelvane-host not running. Start with: quelvane-host serve\n";
// Unlike kNotRunning, this tells the user that a pid file was found although no gateway serves
// under it.
inline constexpr const char* kStalePid =
    "%sError:%s quelvane-host not running (stale pid file). Start with: quelvane-host serve\n";
inline constexpr const char* kCannotConnect = "%sError:%s cannot connect to localhost:%d \u2014 %s\n";
inline constexpr const char* kNoAnswer = "%sError:%s quelvane-host did not answer within %d seconds\n";
inline constexpr const char* kServerReturned = "%sError:%s server returned %d\n";
// The body belongs in the last %s and not in the format itself, where a percent sign in it would
// be read as a conversion.
inline constexpr const char* kServerReturnedBody = "%sError:%s server returned %d: %s\n";
inline constexpr const char* kSessionNotFound = "%sError:%s session '%s' not found\n";
inline constexpr const char* kUnknownCommand = "%sUnknown command:%s %s\n";
inline constexpr const char* kRunHelp = "Run 'quelvane-host -h' for help\n";
inline constexpr const char* kVersionLine = "quelvane-host %s\n";

inline constexpr const char* kEventsUsage = "%sUsage:%s quelvane-host events <session-id> [-f]\n";
inline constexpr const char* kRegisterUsage =
    "%sUsage:%s quelvane-host --register <session-id> <session-name>\n";
inline constexpr const char* kMessageUsage = "%sUsage:%s quelvane-host message <session-id> \"text\"\n";
inline constexpr const char* kEventUsage = "%sUsage:%s quelvane-host --event <session-id> <event> [data]\n";

inline constexpr const char* kStopping = "%s\u25cf%s Server stopping\n";
inline constexpr const char* kRegistered = "%s\u25cf%s Registered session %s\n";
inline constexpr const char* kMessageQueued = "%s\u25cf%s Message queued for %s\n";
// Ends without a newline so that kEventData can continue the line; the newline has to be printed
// after whichever comes last.
inline constexpr const char* kEventFired = "%s\u25cf%s %s \u2192 %s%s%s";
inline constexpr const char* kEventData = "  %s(%s)%s";

// list
inline constexpr const char* kListHeader = "\n  %s%-30s  %-14s  %-8s  %-10s%s\n";
// The widths 30, 14 and 8 repeat those of kListHeader and must change together with them. The
// colour strings stay outside %-14s because printf counts their escape bytes as width and would
// pad the state too little. A width is only a minimum: an id may have 63 bytes, and one above 30
// pushes its row to the right.
inline constexpr const char* kListRow = "  %-30s  %s%-14s%s  %-8s  %ld\n";
inline constexpr const char* kNoSessions = "  %s(no sessions)%s\n";

// status
inline constexpr const char* kStatusTitle = "  %squelvane-host%s v%s\n";
// %ld needs a real long: an int or a uint32_t has to be converted before the call, since printf
// cannot do it.
inline constexpr const char* kStatusPort = "  Port:         %ld\n";
inline constexpr const char* kStatusUptime = "  Uptime:       %s\n";
inline constexpr const char* kStatusSessions = "  Sessions:     %ld\n";
inline constexpr const char* kStatusActive = "  Active:       %s%ld%s\n";
inline constexpr const char* kStatusTotal = "  Total events: %ld\n";

// status <id>
inline constexpr const char* kDetailTitle = "  %s%s%s\n";
// The labels of this block are padded to the 12 characters of "Last event: ", so a longer label
// means padding the others again.
inline constexpr const char* kDetailState = "  State:      %s%s%s\n";
inline constexpr const char* kDetailModel = "  Model:      %s\n";
inline constexpr const char* kDetailProvider = "  Provider:   %s\n";
inline constexpr const char* kDetailDirectory = "  Directory:  %s\n";
inline constexpr const char* kDetailStarted = "  Started:    %s\n";
inline constexpr const char* kDetailLastEvent = "  Last event: %s\n";
inline constexpr const char* kDetailEvents = "  Events:     %ld\n";
inline constexpr const char* kDetailRecent = "\n  %sRecent events:%s\n";
// Nine arguments: a string, the long sequence number, then seven strings. Number 7 prints as "#7"
// and three blanks. Names can have 31 bytes, so those above 18 shift what follows. There is no
// newline, which leaves room for kDetailEventData.
inline constexpr const char* kDetailEvent = "  %s#%-4ld%s %s%-18s%s %s%s%s";
inline constexpr const char* kDetailEventData = "  %s";

}  // namespace host::msg
