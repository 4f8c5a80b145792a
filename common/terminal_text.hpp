// Text from outside (message senders, HTTP clients, remote hosts, agents'
// event data) on its way to a terminal. A terminal acts on control
// characters instead of showing them: an escape sequence in a message could
// clear the screen, set the window title or rewrite what was printed before.
// Such text goes through visible() first; our own colours are written apart
// and stay colours. Files keep the bytes as they came.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// text with every control character shown as an escape, so the text stays on
// its line and the terminal only prints it:
//   line feed, carriage return and tab as \n, \r and \t;
//   the other C0 controls, DEL and bytes that are not UTF-8 as \xNN
//   (ESC as \x1b);
//   the C1 controls (U+0080 to U+009F) as \u0080 to \u009f.
// Well-formed UTF-8 otherwise stays as it is, and so does a backslash.
std::string visible(std::string_view text);

}  // namespace qv
