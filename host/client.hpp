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

// Each takes the words after its command and returns the exit status.
// list, status, events and stop give 1 when the server is not running, the
// session is unknown or the request failed; list and status print the
// gateway's JSON body with "--json". --register, message and --event give 0
// once a request has been made, whatever the outcome: agent hooks call them
// and must never fail the agent.
int cmd_list(const Words& args);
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
