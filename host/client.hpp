// The client commands of quelvane-host: each sends one request to the
// project's server and prints the answer for a person at a terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

using Words = std::vector<std::string_view>;

// The usage text (standard output).
std::string usage_text();

// Each takes the words after its command and returns the exit status. Once a
// request has been made the status is 0 whatever the outcome.
int cmd_list();
int cmd_status(const Words& args);
int cmd_events(const Words& args);
int cmd_stop();
int cmd_register(const Words& args);
int cmd_message(const Words& args);
int cmd_event(const Words& args);

// Colours of the output.
const char* state_colour(std::string_view state);
const char* event_colour(std::string_view event);

}  // namespace host
