// Every text quelvane-imessage prints, in one place. Standard output carries
// only the version and data (the chat table, the history lines); everything
// else goes to standard error.
#pragma once

#include "common/ansi.hpp"

namespace imessage::msg {

// QV_VERSION_STAMP has to expand to a string literal, since it initialises a char array. It is
// passed as an argument for %s, so a percent sign in it would be printed as it stands.
inline constexpr char kVersion[] = QV_VERSION_STAMP;
inline constexpr char kVersionLine[] = "quelvane-imessage %s\n";
// The second newline leaves a blank line before the usage text that main prints next.
inline constexpr char kUnknownCommand[] = "Unknown command: %s\n\n";

// This is a printf format, not plain text: the version fills its one %s, and a literal percent
// sign added anywhere below must be written as %%.
inline constexpr char kUsage[] =
    "quelvane-imessage v%s — iMessage CLI for macOS\n"
    "\n"
    "Usage:\n"
    "  quelvane-imessage status                             Show account info\n"
    "  quelvane-imessage chats [--limit N]                  List recent chats\n"
    "  quelvane-imessage history <handle> [--limit N]       Show message history\n"
    "  quelvane-imessage listen --session <tmux-session>    Listen for messages\n"
    "  quelvane-imessage listen --session <s> --resume      Continue after the last message handled\n"
    "  quelvane-imessage send <to> <message>                Send text message\n"
    "\n"
    "Examples:\n"
    "  quelvane-imessage status\n"
    "  quelvane-imessage chats --limit 20\n"
    "  quelvane-imessage history +15551234567 --limit 30\n"
    "  quelvane-imessage listen --session my-project\n"
    "  quelvane-imessage send +15551234567 \"Hello!\"\n"
    "\n"
    "Config (quelvane-env.txt):\n"
    "  IMSG_DB_PATH             Override chat.db path (default: ~/Library/Messages/chat.db)\n"
    "  IMSG_INBOX_DIR           Inbox dir (default: .quelvane/imessage/inbox)\n"
    "  IMSG_POLL_INTERVAL       Poll interval seconds (default: 2)\n"
    "  IMSG_LISTEN_SESSION      Default tmux session for listen mode\n"
    "\n"
    "Requirements:\n"
    "  macOS with Messages.app configured\n"
    "  Full Disk Access for your terminal app\n"
    "  Automation permission for Messages.app (for sending)\n";

// status
inline constexpr char kStatusTitle[] = "quelvane-imessage v%s\n\n";
inline constexpr char kStatusDbMissing[] = "  chat.db:     ✗ Not found (%s)\n";
inline constexpr char kStatusDbHint[] =
    "\n  Ensure Messages.app is set up and grant Full Disk Access\n"
    "  to your terminal app in System Preferences → Privacy & Security.\n";
inline constexpr char kStatusDb[] = "  chat.db:     ✓ %s\n";
// Takes the message count first, then the highest ROWID. Both need to be long long to match %lld;
// a plain int would be undefined behaviour in a variadic call.
inline constexpr char kStatusMessages[] = "  Messages:    %lld (max ROWID: %lld)\n";
inline constexpr char kStatusChats[] = "  Chats:       %lld\n";
inline constexpr char kStatusContacts[] = "  Contacts:    %lld\n";
inline constexpr char kStatusOsascript[] = "  osascript:   ✓ Available (sending enabled)\n";
inline constexpr char kStatusNoOsascript[] = "  osascript:   ✗ Not found (sending disabled)\n";
// Uses the same Messages label as the count line, but takes an error text instead of two numbers.
inline constexpr char kStatusQueryFailed[] = "  Messages:    ✗ %s\n";
// Ends with a blank line, which kStatusNoSqlite does not.
inline constexpr char kStatusSqlite[] = "  sqlite3:     ✓ Available\n\n";
inline constexpr char kStatusNoSqlite[] = "  sqlite3:     ✗ Not found\n";

// A query that failed: sqlite3's error line, and where it fits the hint.
inline constexpr char kDbUnreadable[] = "✗ Cannot read chat.db: %s\n";
// Has no conversions, so it takes no arguments. The two leading spaces indent it under a line that
// starts with a mark.
inline constexpr char kFullDiskHint[] =
    "  Grant Full Disk Access to your terminal app in System Preferences → Privacy & Security.\n";

// chats and history
inline constexpr char kBadLimit[] = "✗ --limit takes a positive whole number, not: %s\n";
inline constexpr char kDbNotFound[] = "✗ chat.db not found: %s\n";
inline constexpr char kNoChats[] = "✗ No chats found\n";
// The widths 24, 20 and 10 must stay equal to those in kChatRow, or the headings drift away from
// their columns. They are minimum widths: a longer value is printed whole and pushes the rest of
// its row to the right. printf counts bytes, so a name with accents or emoji gets less visible
// padding.
inline constexpr char kChatColumns[] = "%-24s  %-20s  %-10s  %s\n";
// Holds the first three columns and no newline, so a row can end here or go on with kChatTime.
// Whoever prints the row has to end the line.
inline constexpr char kChatRow[] = "%-24s  %-20s  %-10s";
// The two leading spaces are the gap before the fourth column of kChatColumns. There is no newline
// here either.
inline constexpr char kChatTime[] = "  %s";
// main prints this with fputs, so a conversion added here would appear literally.
inline constexpr char kHistoryUsage[] = "Usage: quelvane-imessage history <handle> [--limit N]\n";
inline constexpr char kNoMessages[] = "✗ No messages found for: %s\n";
inline constexpr char kHistoryTitle[] = "Messages with %s (newest first):\n\n";
// colour, arrow, text, reset, grey, time, service, reset
inline constexpr char kHistoryLine[] = "%s%s %s%s  %s[%s %s]%s\n";
// The colours are pointers because a char array can only be initialised from a literal, not from
// another constant. The second const makes the pointer itself constant. They fill the first %s of
// kHistoryLine, and its resets end the colour.
inline const char* const kSentColour = qv::ansi::kGreen;
inline constexpr char kSentArrow[] = "→";
inline const char* const kReceivedColour = qv::ansi::kCyan;
inline constexpr char kReceivedArrow[] = "←";

// send
inline constexpr char kSendUsage[] = "Usage: quelvane-imessage send <to> <message>\n";
inline constexpr char kNoOsascript[] = "✗ osascript not found — macOS only\n";
inline constexpr char kSent[] = "✓ Message sent to %s\n";
inline constexpr char kSentUnconfirmed[] = "● Message to %s handed to Messages, not yet confirmed\n";
// Takes the recipient, then the exit code as an int.
inline constexpr char kSendFailed[] = "✗ Failed to send to %s (exit %d)\n";
// Takes the recipient, then the time limit in whole seconds as an int.
inline constexpr char kSendTimedOut[] =
    "✗ Failed to send to %s (osascript gave no answer within %d s and was stopped)\n";
inline constexpr char kSendHint[] = "  Make sure Messages.app is open and Automation is allowed.\n";

// listen
inline constexpr char kListenUsage[] =
    "Usage: quelvane-imessage listen --session <tmux-session>\n"
    "  Or set IMSG_LISTEN_SESSION in quelvane-env.txt\n";
// Only the first line takes an argument, the path that was tried.
inline constexpr char kListenDbNotFound[] =
    "✗ chat.db not found: %s\n"
    "  Grant Full Disk Access to your terminal app.\n";
inline constexpr char kInboxFailed[] = "✗ Failed to create inbox dir: %s (%s)\n";
// Arguments in order: version, database path, inbox, session, baseline row id as long long,
// interval as int. In "%ds" the conversion is %d and the s is the unit, so 2 prints as 2s. The
// baseline is exclusive: with ROWID > 100, the first message in range is 101.
inline constexpr char kBanner[] =
    "quelvane-imessage v%s — Listening\n"
    "\n"
    "  chat.db:   %s\n"
    "  Inbox:     %s\n"
    "  Session:   %s\n"
    "  Baseline:  ROWID > %lld\n"
    "  Interval:  %ds\n"
    "  Press Ctrl+C to stop\n"
    "\n";
// The setting is printed as the text that was given, since it could not be read as a number; the
// second argument is the interval used instead.
inline constexpr char kBadInterval[] =
    "⚠ IMSG_POLL_INTERVAL=%s is not a whole number of seconds; polling every %ds\n";
inline constexpr char kNothingToResume[] = "⚠ Nothing to resume in %s; starting from the newest message\n";
// The saved id comes first and the newest second. Both are long long, so the compiler cannot
// notice if they are swapped.
inline constexpr char kResumeAhead[] =
    "⚠ The saved row id %lld is above the newest message (%lld); starting from the newest message\n";
inline constexpr char kPollFailed[] = "⚠ Cannot read chat.db: %s (trying again)\n";
inline constexpr char kPollRecovered[] = "✓ chat.db is readable again\n";
// The leading newline moves the text off the line where the terminal echoes ^C.
inline constexpr char kStopped[] = "\n✓ Stopped listening.\n";
inline constexpr char kFolderFailed[] = "✗ Failed to create folder: %s\n";
// The last two %s stand side by side with no space, so any separator between the text and what
// follows it has to be part of the last argument.
inline constexpr char kTextNotice[] = "💬 %s [%s]: %s%s\n";
inline constexpr char kAttachmentNotice[] = "📎 %s [%s]: (attachment)\n";
// Has no trailing newline, unlike the notices around it. The path comes first, then the host.
inline constexpr char kNotification[] =
    "User sent a message through iMessage. Read the message at: %s (host: %s)";
// rc is an int; a timeout has its own text in kNotifyTimedOut, which takes seconds in that place.
inline constexpr char kNotifyFailed[] = "⚠ Failed to notify tmux session '%s' (rc=%d)\n";
inline constexpr char kNotifyTimedOut[] =
    "⚠ Failed to notify tmux session '%s' (no answer within %d s; stopped)\n";
inline constexpr char kAttachmentsUnreadable[] = "⚠ Attachments not copied: %s\n";
inline constexpr char kAttachmentRefused[] = "⚠ Not copied (outside the Messages attachments folder): %s\n";

}  // namespace imessage::msg
