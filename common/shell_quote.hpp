// Quoting of outside values placed in a shell command line. Every value that
// comes from users, directory listings, databases or other programs passes
// through here, so it reaches the program it is meant for as one literal word.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The inside of a single-quoted word: each ' becomes '\''. For command
// formats that already hold the surrounding quotes, as in "cd '%s'".
std::string shell_escape_single(std::string_view value);

// A whole single-quoted word: '...' with the inside escaped as above.
std::string shell_quote(std::string_view value);

// The inside of a double-quoted word: ", \, $ and ` get a backslash.
std::string shell_escape_double(std::string_view value);

}  // namespace qv
