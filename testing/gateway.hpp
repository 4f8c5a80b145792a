// A real `quelvane-host serve` for tests: started in a project directory on a
// free loopback port, stopped (SIGTERM, then SIGKILL) when the test ends. And
// raw HTTP exchanges with it over TCP.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/io.hpp"
#include "common/process.hpp"

namespace qv::testing {

class Gateway {
  public:
    // Starts the server in project_dir and waits until it serves (its banner
    // is out). extra_args go after "serve --port N".
    explicit Gateway(const std::string& project_dir, const std::vector<std::string>& extra_args = {},
                     const std::vector<std::string>& extra_env = {});
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return child_.pid(); }
    bool running() { return child_.running() && !child_.poll(); }
    // Everything the server wrote to its standard output and error so far.
    std::string output() const;
    // SIGTERM, then waits for the exit; SIGKILL after the timeout.
    ExitStatus stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the server to end by itself (after POST /stop); none on timeout.
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    Child child_;
    TempFile out_;
    int port_ = 0;
};

// What came back on a connection.
struct HttpAnswer {
    std::string raw;  // every byte until the server closed
    int status = 0;   // 0 when raw does not begin with "HTTP/1.1 "
    std::string head;
    std::string body;
};

// Connects to 127.0.0.1:port, sends each piece in its own send with a pause
// between them, and reads until the server closes (or the timeout passes).
HttpAnswer http_exchange(int port, const std::vector<std::string>& pieces,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(0),
                         std::chrono::milliseconds timeout = std::chrono::seconds(15));

// One well-formed request with Host 127.0.0.1:port and, when body is not
// empty, a Content-Length.
HttpAnswer http_call(int port, const std::string& method, const std::string& path,
                     const std::string& body = "", const std::string& extra_headers = "");

// One connection kept open across requests, for keep-alive, pipelining and
// the event stream.
class HttpConnection {
  public:
    explicit HttpConnection(int port);
    bool send(std::string_view bytes);
    // The next whole answer (a head and the body its Content-Length gives),
    // or none when the server closed first or the timeout passed.
    std::optional<HttpAnswer> next_answer(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Reads until text holds needle; returns everything read up to and
    // including it (taken from the buffer), or none on close or timeout.
    std::optional<std::string> read_until(std::string_view needle,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Whether the server ends the connection within the timeout.
    bool closed_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    int fd() const { return s_.get(); }

  private:
    // Reads once; false on close, error or timeout.
    bool fill(std::chrono::steady_clock::time_point deadline);
    UniqueFd s_;
    std::string buf_;
};

// Puts the quelvane-host of this build into the PATH folder of a "remote
// host" (the sshd fixture's remote_bin), for `quelvane-host list --json`
// run there.
void install_remote_host(const std::string& remote_bin);

// The example agent fires one event (a name and optional data, as the
// script's "fire" takes them) into the gateway of project_dir.
void fire_example_event(const std::string& project_dir, const std::string& session, const std::string& event);

}  // namespace qv::testing
