// Stopping on SIGINT and SIGTERM: the handler only records the request (and
// wakes a sleeping listener through a pipe); the loops test the flag.
#pragma once

namespace imessage {

// Installs the stop handler for SIGINT and SIGTERM and ignores SIGPIPE.
void install_stop_handlers();

bool stop_requested();

// Sleeps for the given number of seconds or until a stop is requested,
// whichever comes first. A request that arrived before the call ends it at
// once.
void sleep_unless_stopped(int seconds);

}  // namespace imessage
