#include "host/event_loop.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/stop_signal.hpp"
#include "common/time.hpp"
#include "host/event_stream.hpp"
#include "host/http_request.hpp"

namespace host {

namespace {

constexpr std::size_t kReadBufSize = kMaxHead + kMaxBody + 1;
// A subscriber that lets this much pile up is dropped; it reconnects with
// the last id it saw and is told what it missed.
constexpr std::size_t kMaxQueued = 4 << 20;
constexpr int kMaxEvents = 256;
constexpr int kWakeMs = 1000;
constexpr std::uint64_t kListenToken = ~0ull;
constexpr std::uint64_t kWakeToken = ~0ull - 1;
constexpr std::uint64_t kNotifyToken = ~0ull - 2;

}  // namespace

struct EventLoop::Conn {
    int fd;
    std::uint32_t generation;
    std::int64_t last_ms;       // the last time bytes moved either way
    std::int64_t request_ms;    // when the unfinished request in `in` began
    std::int64_t keepalive_ms;  // a stream's next comment is due
    std::string in;             // an unfinished request
    std::string out;            // what the client has not taken yet
    std::size_t out_at = 0;
    const SessionRecord* filter = nullptr;  // a stream of one session
    bool stream = false;
    bool close_after_write = false;
    bool read_blocked = false;  // reading waits until the client takes its answers
    bool doomed = false;
};

EventLoop::EventLoop(int listen_fd, Api& api, Registry& registry, RequestLog& log, LoopTimeouts timeouts)
    : listen_fd_(listen_fd),
      api_(api),
      registry_(registry),
      log_(log),
      timeouts_(timeouts),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      spare_(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
      rbuf_(new char[kReadBufSize]) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenToken;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listen_fd_, &ev);
    ev.data.u64 = kWakeToken;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, qv::wake_fd(), &ev);
    if (registry_.notify_fd() >= 0) {
        ev.data.u64 = kNotifyToken;
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, registry_.notify_fd(), &ev);
    }
    registry_.set_observer(this);
    wbuf_.reserve(8192);
}

EventLoop::~EventLoop() {
    registry_.set_observer(nullptr);
    for (auto& c : conns_)
        if (c) ::close(c->fd);
}

EventLoop::Conn* EventLoop::conn_of(std::uint64_t token) {
    auto fd = static_cast<std::size_t>(token & 0xffffffffu);
    if (fd >= conns_.size() || !conns_[fd]) return nullptr;
    Conn* c = conns_[fd].get();
    // A descriptor closed and reused within one round: the event was the
    // old connection's.
    return c->generation == static_cast<std::uint32_t>(token >> 32) && !c->doomed ? c : nullptr;
}

void EventLoop::run() {
    epoll_event events[kMaxEvents];
    std::int64_t next_sweep = qv::monotonic_ms() + kWakeMs;
    while (!qv::stop_requested() && !stopping_) {
        int timeout = kWakeMs;
        if (int due = log_.due_in_ms(qv::monotonic_ms()); due >= 0) timeout = std::min(timeout, due);
        int n = ::epoll_wait(epoll_.get(), events, kMaxEvents, timeout);
        now_ms_ = qv::monotonic_ms();
        for (int i = 0; i < n && !stopping_; ++i) {
            std::uint64_t token = events[i].data.u64;
            if (token == kListenToken) {
                accept_one();
            } else if (token == kWakeToken) {
                qv::drain_wake();
            } else if (token == kNotifyToken) {
                // An agent wrote to a session folder: new lines reach the
                // stream now rather than at the next listing.
                registry_.scan_changes();
            } else if (Conn* c = conn_of(token)) {
                on_ready(*c, events[i].events);
            }
            reap();
        }
        if (now_ms_ >= next_sweep) {
            next_sweep = now_ms_ + kWakeMs;
            // Folders that report no changes (a network file system) are
            // still looked at once a second while someone follows the stream.
            if (!subscribers_.empty()) registry_.scan_changes();
            sweep(now_ms_);
            reap();
        }
        log_.flush_if_due(now_ms_);
    }
    log_.flush();
}

// One client per round while the queue holds more: the listening socket
// stays ready and comes back in the next round with everything else that is,
// and no round ends in a failed accept.
void EventLoop::accept_one() {
    for (int i = 0; i < 256; ++i) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            add_connection(fd);
            return;
        }
        if ((errno == EMFILE || errno == ENFILE) && spare_) {
            // Out of descriptors: take the client with the spare one and let
            // it go, rather than leave it in the queue to wake us forever.
            spare_.reset();
            int dropped = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (dropped >= 0) ::close(dropped);
            spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: the queue is empty
    }
}

void EventLoop::add_connection(int fd) {
    auto slot = static_cast<std::size_t>(fd);
    if (slot >= conns_.size()) conns_.resize(std::max(slot + 1, conns_.size() * 2));
    conns_[slot] = std::make_unique<Conn>();
    Conn& c = *conns_[slot];
    c.fd = fd;
    c.generation = ++generation_;
    c.last_ms = now_ms_;
    c.request_ms = 0;
    c.keepalive_ms = 0;
    // The request is often there already: a client that asks once and
    // closes is served without ever being watched.
    read_from(c, false);
    if (c.doomed) return;
    // Registered after the first read: epoll reports what is ready at once,
    // so nothing that arrived in between is missed.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = (static_cast<std::uint64_t>(c.generation) << 32) | static_cast<std::uint32_t>(fd);
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) doom(c);
}

void EventLoop::on_ready(Conn& c, std::uint32_t events) {
    // When the client has ended its side, read on to the end.
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        read_from(c, (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
    if (!c.doomed && (events & EPOLLOUT)) {
        flush(c);
        finish_round(c);
        if (!c.doomed && c.read_blocked && c.out.empty()) {
            c.read_blocked = false;
            read_from(c, true);
        }
    }
}

void EventLoop::read_from(Conn& c, bool to_the_end) {
    bool eof = false;
    for (;;) {
        ssize_t n = ::recv(c.fd, rbuf_.get(), kReadBufSize, 0);
        if (n > 0) {
            c.last_ms = now_ms_;
            if (c.stream) continue;  // a stream takes no more requests
            std::string_view got(rbuf_.get(), static_cast<std::size_t>(n));
            if (c.in.empty()) {
                std::size_t used = serve_requests(c, got, false);
                if (used < got.size() && !c.close_after_write && !c.doomed && !c.stream) {
                    c.in.assign(got.substr(used));
                    c.request_ms = now_ms_;
                }
            } else {
                c.in.append(got);
                std::size_t used = serve_requests(c, c.in, false);
                c.in.erase(0, used);
                if (used > 0) c.request_ms = now_ms_;
            }
            if (c.in.size() > kReadBufSize) c.close_after_write = true;
            if (c.close_after_write || c.doomed) break;
            if (wbuf_.size() > 65536) {
                deliver(c, wbuf_);
                wbuf_.clear();
            }
            if (!c.out.empty()) {
                // A client that sends and does not read: take no more from
                // it until it has taken its answers.
                c.read_blocked = true;
                break;
            }
            // A short read emptied the socket: what comes later (more bytes
            // or the end) raises a new edge, so no further call is needed
            // to see EAGAIN.
            if (!to_the_end && static_cast<std::size_t>(n) < kReadBufSize) break;
            continue;
        }
        if (n == 0) {
            eof = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            doom(c);
            return;
        }
        break;
    }
    if (c.doomed) return;
    if (eof) {
        // The client ended its side: what it sent last is answered as far as
        // it goes, then the connection ends.
        if (!c.in.empty() && !c.close_after_write) serve_requests(c, c.in, true);
        c.in.clear();
        c.close_after_write = true;
    }
    if (c.in.empty() && c.in.capacity() > 0) std::string().swap(c.in);
    finish_round(c);
}

std::size_t EventLoop::serve_requests(Conn& c, std::string_view data, bool at_eof) {
    std::size_t used = 0;
    while (used < data.size() && !c.close_after_write && !c.stream && !c.doomed) {
        std::string_view rest = data.substr(used);
        std::size_t head = request_head_length(rest);
        std::size_t len;
        if (head == 0) {
            if (rest.size() < kMaxHead && !at_eof) break;  // more is coming
            // A head that never ends: answered as far as it goes, then the
            // connection ends.
            len = rest.size();
            c.close_after_write = true;
        } else {
            bool has_length = false;
            long cl = request_content_length(rest.substr(0, head), &has_length);
            // A body above the limit is refused without waiting for it.
            std::size_t need = head + (cl > static_cast<long>(kMaxBody) ? 0 : static_cast<std::size_t>(cl));
            if (rest.size() < need && !at_eof) break;
            len = std::min(need, rest.size());
            if (!has_length && rest.size() > head && !rest.starts_with("GET ") && !rest.starts_with("HEAD ")) {
                // A body sent without its length (a hand-made POST): what
                // came with the head is the body, as it always was, and the
                // connection ends after the answer.
                len = std::min(rest.size(), head + kMaxBody);
                c.close_after_write = true;
            }
        }
        Request req;
        if (!parse_request(rest.substr(0, len), &req)) {
            // Not a request: the connection ends without a reply (after the
            // answers to the requests before it).
            c.close_after_write = true;
            break;
        }
        used += len;
        answer(c, req);
        if (!req.keep_alive || req.body_too_large || at_eof) c.close_after_write = true;
    }
    return used;
}

void EventLoop::answer(Conn& c, const Request& req) {
    log_.add(req.method, req.path, now_ms_);
    Reply reply = api_.handle(req);
    bool keep_alive = req.keep_alive && !req.body_too_large && !c.close_after_write;
    Api::append_header(wbuf_, reply, keep_alive);
    wbuf_ += reply.body;
    if (reply.stream) {
        c.stream = true;
        c.filter = reply.stream_session;
        c.keepalive_ms = now_ms_ + timeouts_.keepalive_ms;
        append_replay(wbuf_, registry_, c.filter, reply.since);
        subscribers_.push_back(&c);
        // Frames go out one by one as events happen: none should wait for
        // the acknowledgement of the one before.
        int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (api_.stop_requested()) {
        c.close_after_write = true;
        stopping_ = true;
    }
}

void EventLoop::finish_round(Conn& c) {
    if (c.doomed) return;
    if (!wbuf_.empty()) {
        deliver(c, wbuf_);
        wbuf_.clear();
    }
    if (c.close_after_write && c.out.empty()) doom(c);
}

void EventLoop::deliver(Conn& c, std::string_view data) {
    if (c.doomed) return;
    if (c.out.empty()) {
        while (!data.empty()) {
            ssize_t n = ::send(c.fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                c.last_ms = now_ms_;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            doom(c);  // the client went away
            return;
        }
        if (data.empty()) return;
        c.last_ms = now_ms_;  // the write deadline starts now
    }
    if (c.out.size() - c.out_at + data.size() > kMaxQueued) {
        doom(c);
        return;
    }
    c.out.append(data);
}

void EventLoop::flush(Conn& c) {
    while (c.out_at < c.out.size()) {
        ssize_t n =
            ::send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out_at += static_cast<std::size_t>(n);
            c.last_ms = now_ms_;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        doom(c);
        return;
    }
    c.out_at = 0;
    if (c.out.capacity() > 4096) {
        std::string().swap(c.out);
    } else {
        c.out.clear();
    }
}

void EventLoop::doom(Conn& c) {
    if (c.doomed) return;
    c.doomed = true;
    doomed_.push_back(&c);
}

void EventLoop::reap() {
    for (Conn* c : doomed_) close_conn(*c);
    doomed_.clear();
}

void EventLoop::close_conn(Conn& c) {
    if (c.stream) {
        auto it = std::find(subscribers_.begin(), subscribers_.end(), &c);
        if (it != subscribers_.end()) {
            *it = subscribers_.back();
            subscribers_.pop_back();
        }
    }
    int fd = c.fd;
    ::close(fd);
    conns_[static_cast<std::size_t>(fd)].reset();
}

void EventLoop::sweep(std::int64_t now) {
    for (auto& slot : conns_) {
        if (!slot || slot->doomed) continue;
        Conn& c = *slot;
        bool writing = c.out_at < c.out.size();
        if (writing) {
            if (now - c.last_ms >= timeouts_.write_ms) doom(c);
        } else if (c.stream) {
            if (now >= c.keepalive_ms) {
                c.keepalive_ms = now + timeouts_.keepalive_ms;
                deliver(c, kKeepaliveFrame);
            }
        } else if (!c.in.empty()) {
            if (now - c.request_ms >= timeouts_.request_ms) doom(c);
        } else if (now - c.last_ms >= timeouts_.idle_ms) {
            doom(c);
        }
    }
}

void EventLoop::publish(const SessionRecord& r, std::string_view frame) {
    for (Conn* c : subscribers_) {
        if (c->filter && c->filter != &r) continue;
        deliver(*c, frame);
    }
}

void EventLoop::on_event(const SessionRecord& r, const EventView& e) {
    if (subscribers_.empty()) return;
    frame_.clear();
    append_event_frame(frame_, r, e);
    publish(r, frame_);
}

void EventLoop::on_state(const SessionRecord& r, std::uint32_t cause) {
    if (subscribers_.empty()) return;
    frame_.clear();
    append_state_frame(frame_, r, cause);
    publish(r, frame_);
}

}  // namespace host
