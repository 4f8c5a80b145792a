// Sending a text through Messages: an AppleScript program run by osascript.
#pragma once

#include <string>
#include <string_view>

namespace imessage {

// The message as the inside of an AppleScript string literal: \" and \\ for
// double quotes and backslashes, and a line feed as the literal closed,
// joined with (ASCII character 10) and reopened. At most 65535 bytes: the
// escaping stops before a character that would not fit.
std::string applescript_message(std::string_view message);

// The recipient as the inside of an AppleScript string literal, double
// quotes and backslashes escaped (so the recipient can never close the
// literal); at most 254 bytes: copying stops once more than 252 are written.
std::string applescript_recipient(std::string_view recipient);

// The program osascript runs, at most 8191 bytes (a longer one is cut, which
// makes the send fail instead of sending something else).
std::string send_program(std::string_view recipient, std::string_view message);

}  // namespace imessage
