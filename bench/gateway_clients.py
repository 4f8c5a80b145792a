#!/usr/bin/env python3
"""Load clients for bench/gateway.

  gateway_clients.py idle PORT COUNT
      Opens COUNT idle connections and one client that sends a request a
      byte a second (starting over when it is answered or dropped); prints
      "ready" once all are open and holds them until it is killed.

  gateway_clients.py fanout PORT SUBSCRIBERS EVENTS
      Connects SUBSCRIBERS clients to the event stream (GET /events), then
      POSTs EVENTS events one after the other on one kept-alive connection
      and, for each, measures the time from just before the POST is sent to
      the arrival of its frame at the last subscriber. Prints the median,
      p90, p99 and worst of those times in milliseconds.
"""
import selectors
import socket
import sys
import time


def connect(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def idle(port, count):
    held = [connect(port) for _ in range(count)]
    print("ready", flush=True)
    request = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    slow = connect(port)
    slow.setblocking(False)
    at = 0
    while True:
        try:
            slow.send(request[at:at + 1])
            at = (at + 1) % len(request)
            try:
                if slow.recv(4096) == b"":
                    raise ConnectionError
            except BlockingIOError:
                pass
        except (ConnectionError, OSError):
            slow.close()
            slow = connect(port)
            slow.setblocking(False)
            at = 0
        time.sleep(1)
    del held


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, int(round(p / 100.0 * (len(sorted_values) - 1))))
    return sorted_values[k]


def fanout(port, subscribers, events):
    sel = selectors.DefaultSelector()
    subs = []
    for _ in range(subscribers):
        s = connect(port)
        s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n")
        subs.append(s)
    # Wait for every stream's head.
    for s in subs:
        buf = b""
        while b"\r\n\r\n" not in buf:
            buf += s.recv(4096)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, {"buf": buf.split(b"\r\n\r\n", 1)[1]})
    poster = connect(port)
    body = b'{"event":"thinking","data":"fan-out"}'
    request = (b"POST /sessions/fanout/events HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n%s"
               % (len(body), body))
    times = []
    for _ in range(events):
        start = time.perf_counter()
        poster.sendall(request)
        waiting = set(subs)
        while waiting:
            for key, _ in sel.select(timeout=5):
                data = key.fileobj.recv(65536)
                if not data:
                    sys.exit("fanout: a subscriber was dropped")
                key.data["buf"] += data
                # The event's frame has arrived once its blank line has.
                if b'"event":"thinking"' in key.data["buf"] and key.data["buf"].count(b"\n\n") and \
                        key.data["buf"].rfind(b'"event":"thinking"') < key.data["buf"].rfind(b"\n\n"):
                    key.data["buf"] = b""
                    waiting.discard(key.fileobj)
        times.append((time.perf_counter() - start) * 1000.0)
        # Take the answer to the POST before the next one.
        answer = b""
        while b"}" not in answer:
            answer += poster.recv(4096)
        time.sleep(0.005)
    times.sort()
    print("%.2f %.2f %.2f %.2f" % (percentile(times, 50), percentile(times, 90), percentile(times, 99), times[-1]))


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "idle":
        idle(int(sys.argv[2]), int(sys.argv[3]))
    elif len(sys.argv) >= 5 and sys.argv[1] == "fanout":
        fanout(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit(__doc__)
