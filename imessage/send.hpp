// Sending a text through Messages: a fixed AppleScript program run by
// osascript, the recipient and the text handed to it as arguments, so no
// byte of a message is ever part of the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace imessage {

// The lines of the program osascript runs (each one "-e" argument). It is
// the same for every message: the recipient is item 1 of argv, the text
// item 2.
const std::vector<std::string>& send_program_lines();

// The whole osascript command line for a recipient and a text, both with
// bytes that are not UTF-8 replaced by U+FFFD.
std::vector<std::string> send_command(std::string_view recipient, std::string_view message);

// True when an outgoing row of the sent-messages statement holds text.
bool row_holds_text(std::string_view row, std::string_view text);

}  // namespace imessage
