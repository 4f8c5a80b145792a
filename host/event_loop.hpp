// The gateway's event loop: one thread serves every connection at once on
// epoll with non-blocking sockets. Connections stay open between requests
// (HTTP/1.1 keep-alive), pipelined requests are answered in order, and each
// connection has its own deadlines, so a slow or silent client delays no
// one. An idle connection holds no buffer of its own: requests are read into
// one buffer the loop shares, and only the unfinished rest of a request or an
// answer the client has not taken yet is kept per connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd.hpp"
#include "host/api.hpp"
#include "host/registry.hpp"
#include "host/request_log.hpp"

namespace host {

struct LoopTimeouts {
    // A connection with no request under way is closed after this long.
    std::int64_t idle_ms = 60000;
    // A request must have arrived in full this long after its first byte.
    std::int64_t request_ms = 10000;
    // A client that takes none of its answer for this long is dropped.
    std::int64_t write_ms = 10000;
    // A quiet event stream gets a comment this often.
    std::int64_t keepalive_ms = 15000;
};

class EventLoop : public RegistryObserver {
  public:
    EventLoop(int listen_fd, Api& api, Registry& registry, RequestLog& log, LoopTimeouts timeouts);
    ~EventLoop() override;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Serves until a stop signal or POST /stop.
    void run();

    void on_event(const SessionRecord& r, const EventView& e) override;
    void on_state(const SessionRecord& r, std::uint32_t cause) override;

  private:
    struct Conn;

    void accept_one();
    void add_connection(int fd);
    void on_ready(Conn& c, std::uint32_t events);
    // to_the_end: read until the socket is empty even after a short read.
    void read_from(Conn& c, bool to_the_end);
    // Answers the complete requests at the start of data; returns how many
    // bytes they took. at_eof: the client has ended its side, so what is
    // left is the last request.
    std::size_t serve_requests(Conn& c, std::string_view data, bool at_eof);
    void answer(Conn& c, const Request& req);
    void deliver(Conn& c, std::string_view data);
    void flush(Conn& c);
    void finish_round(Conn& c);
    void close_conn(Conn& c);
    void doom(Conn& c);
    void reap();
    void sweep(std::int64_t now);
    void publish(const SessionRecord& r, std::string_view frame);
    Conn* conn_of(std::uint64_t token);

    int listen_fd_;
    Api& api_;
    Registry& registry_;
    RequestLog& log_;
    LoopTimeouts timeouts_;
    qv::UniqueFd epoll_;
    qv::UniqueFd spare_;  // given up to accept and drop a client when out of descriptors
    std::vector<std::unique_ptr<Conn>> conns_;  // by descriptor
    std::vector<Conn*> subscribers_;
    std::vector<Conn*> doomed_;
    std::uint32_t generation_ = 0;
    std::unique_ptr<char[]> rbuf_;  // shared read buffer
    std::string wbuf_;              // the answers of one round for one connection
    std::string frame_;             // one stream frame, formed once for every subscriber
    std::int64_t now_ms_ = 0;
    bool stopping_ = false;
};

}  // namespace host
