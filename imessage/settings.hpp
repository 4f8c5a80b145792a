// The program's configuration: the IMSG_ keys of quelvane-env.txt, read
// through the suite's configuration store. None of them has a built-in
// default, so each reads as none unless a file sets it.
#pragma once

#include <optional>
#include <string>

namespace imessage {

// Loads the configuration from the program's directory (an empty directory
// when it cannot be found) and sets the log level from LOG_LEVEL.
void load_settings();

// The value of key; none when it is absent or empty.
std::optional<std::string> setting(const char* key);

}  // namespace imessage
