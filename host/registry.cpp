/*
 * Keeps the session records in one fixed table, finds them through a hash index on the id, and
 * takes in live events. Such an event claims a ring slot, is filled in, goes to the observer, may
 * move the session's state and is last appended to the session's events.jsonl. The agent writes to
 * that log too, so the append first takes in foreign lines and then moves the read cursor past its
 * own. Callers look an id up with find before they use create. Nothing here takes a lock, so calls
 * on one Registry must not overlap.
 */
#include "host/registry.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/fd.hpp"
#include "common/io.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "host/gateway_time.hpp"

namespace host {

const char* state_name(State s) {
    switch (s) {
        case State::idle:
            return "idle";
        case State::thinking:
            return "thinking";
        case State::tool_running:
            return "tool-running";
        case State::error:
            return "error";
        case State::unknown:
            return "unknown";
    }
    // Reached only when s holds a value outside the enumerators. The switch has no default, so a
    // compiler can warn when a new State lacks a case.
    return "unknown";
}

bool is_active(State s) {
    return s == State::thinking || s == State::tool_running;
}

State state_from_log_event(std::string_view n) {
    if (n == "agent_run_start" || n == "thinking" || n == "api_response") return State::thinking;
    if (n == "tool_use" || n == "tool-start") return State::tool_running;
    if (n == "api_error" || n == "error") return State::error;
    // "agent_complete", "session_end", "idle", "complete" and every other name
    return State::idle;
}

// Unlike in state_from_log_event, an unlisted name changes nothing: "note" gives no state here but
// idle there.
std::optional<State> state_from_live_event(std::string_view n) {
    if (n == "thinking" || n == "tool-done") return State::thinking;
    if (n == "tool-start") return State::tool_running;
    if (n == "complete" || n == "idle") return State::idle;
    if (n == "error") return State::error;
    return std::nullopt;
}

namespace {

// FNV-1a over the bytes; the product wraps modulo 2^32 as intended. The unsigned char keeps bytes
// above 127 from being sign-extended before the xor.
std::uint32_t hash_id(std::string_view id) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : id) h = (h ^ c) * 16777619u;
    return h;
}

// Copies text into a fixed field, cut to fit without splitting a UTF-8
// character, NUL-terminated.
void set_field(char* field, std::size_t size, std::string_view text) {
    // One byte is kept for the NUL, so size must be at least 1. Bytes behind the NUL keep their
    // old content, hence readers have to stop at the NUL.
    std::size_t n = qv::utf8_prefix_length(text, size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

// The result points into name and lives no longer than the text behind it.
std::string_view session_id_of(std::string_view name) {
    return name.substr(0, qv::utf8_prefix_length(name, kIdSize - 1));
}

void append_json_string(std::string& out, std::string_view text) {
    qv::json::quote_utf8_append(out, text);
}

EventData event_data_of(std::string_view raw_value) {
    qv::json::Value v = qv::json::first_value(raw_value);
    EventData d;
    if (v.is_string()) {
        d.text = *v.string(kEventDataSize - 1);
        return d;
    }
    // Blanks go before the length is measured, so a value of 1100 bytes with 200 blanks between
    // its tokens shrinks to 900 and is still kept as JSON.
    qv::json::compact_append(d.text, v.raw);
    if (d.text.size() <= kEventDataSize - 1) {
        d.is_json = true;
    } else {
        d.text.resize(qv::utf8_prefix_length(d.text, kEventDataSize - 1));
    }
    return d;
}

void append_event_data(std::string& out, std::string_view data, bool is_json) {
    if (is_json) {
        // Goes in unescaped, so is_json may be set only for a complete JSON value; a cut one would
        // break the whole log line or reply.
        out += data;
    } else {
        append_json_string(out, data);
    }
}

Registry::Registry(std::string project_dir)
    : project_(std::move(project_dir)), sessions_dir_(project_ + "/.quelvane/sessions") {
    // Reserve the whole table at once. Anonymous pages read as zero and take
    // no memory until a record writes to them.
    void* p = ::mmap(nullptr, sizeof(SessionRecord) * kMaxSessions, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure with MAP_FAILED, not null. The destructor does not run after a throw
    // here, which is why the inotify descriptor is opened later.
    if (p == MAP_FAILED) throw std::bad_alloc();
    table_ = static_cast<SessionRecord*>(p);
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);  // -1: every scan checks every record
    read_buf_.resize(65536);
    line_buf_.reserve(kLogLineMax);
    out_line_.reserve(2 * kEventDataSize + 256);
}

Registry::~Registry() {
    if (inotify_ >= 0) ::close(inotify_);
    ::munmap(table_, sizeof(SessionRecord) * kMaxSessions);
}

// Linear probing. create stops at 256 records in 1024 entries, so a probe reaches an empty entry
// and ends; clearing an entry would cut the chains that run across it. The whole id is compared
// with a stored one of at most 63 bytes, so longer ids have to pass through session_id_of first.
// The table does not move, so the pointer stays good while the Registry lives.
SessionRecord* Registry::find(std::string_view id) {
    std::uint32_t mask = std::size(index_) - 1;
    for (std::uint32_t i = hash_id(id) & mask;; i = (i + 1) & mask) {
        int slot = index_[i];
        if (slot == 0) return nullptr;
        SessionRecord& r = table_[slot - 1];
        if (id == r.id) return &r;
    }
}

// Does not look for duplicates: a second record with the same id would sit further along the
// chain, where find does not get to it.
void Registry::index_insert(std::string_view id, int index) {
    std::uint32_t mask = std::size(index_) - 1;
    std::uint32_t i = hash_id(id) & mask;
    while (index_[i] != 0) i = (i + 1) & mask;
    // Stored plus one because 0 marks an empty entry: record 0 is kept as 1.
    index_[i] = static_cast<std::int16_t>(index + 1);
}

SessionRecord* Registry::create(std::string_view id) {
    if (count_ >= kMaxSessions) return nullptr;
    SessionRecord& r = table_[count_];
    // The record's pages are still zero: only the fields that differ from
    // zero are written, so an unused ring stays untouched.
    set_field(r.id, sizeof r.id, session_id_of(id));
    set_field(r.dir_name, sizeof r.dir_name, r.id);
    // Must be written, since the zero of a fresh page would read as State::idle.
    r.state = State::unknown;
    r.discovered = now_seconds();
    index_insert(r.id, count_);
    ++count_;
    // Told last, when the record can already be found and is counted. No event caused this state,
    // so the latest sequence number stands in as the cause.
    if (observer_) observer_->on_state(r, last_gseq());
    return &r;
}

int Registry::active_count() const {
    int n = 0;
    for (int i = 0; i < count_; ++i) n += is_active(table_[i].state) ? 1 : 0;
    return n;
}

// Counts back from the head to the oldest slot; adding kRingSize keeps the left side of % from
// going negative. With head 3 and 3 events the oldest is slot 0; with head 3 and a full ring it is
// slot 3. The views point into the ring and change once the slot is claimed again.
EventView Registry::event(const SessionRecord& r, int k) {
    int oldest = (r.ring_head - r.ring_count + kRingSize) % kRingSize;
    int slot = (oldest + k) % kRingSize;
    const EventRing& ring = r.ring;
    return EventView{std::string_view(ring.name[slot]),
                     std::string_view(ring.data[slot], ring.data_len[slot]),
                     ring.time[slot],
                     ring.seq[slot],
                     ring.data_json[slot] != 0,
                     ring.gseq[slot],
                     ring.from_log[slot] != 0};
}

// Sets only the two sequence numbers. Name, data, time and flags still belong to the slot's former
// event until the caller fills them, which has to happen before publish.
int Registry::claim_slot(SessionRecord& r) {
    int slot = r.ring_head;
    // Read before the next line overwrites it.
    if (r.ring_count == kRingSize) r.evicted_gseq = r.ring.gseq[slot];
    r.ring.gseq[slot] = next_gseq_++;
    r.ring.seq[slot] = r.event_count;
    ++r.event_count;
    r.ring_head = (r.ring_head + 1) % kRingSize;
    if (r.ring_count < kRingSize) ++r.ring_count;
    return slot;
}

void Registry::publish(const SessionRecord& r, int slot) {
    if (!observer_) return;
    int oldest = (r.ring_head - r.ring_count + kRingSize) % kRingSize;
    // Turns the slot back into an age for event(): with head 3 and a full ring the newest slot is
    // 2, and (2 - 3 + 512) % 512 gives 511, the last.
    observer_->on_event(r, event(r, (slot - oldest + kRingSize) % kRingSize));
}

void Registry::set_state(SessionRecord& r, State s, std::uint32_t cause) {
    // Observers hear of real changes only, so a repeated "thinking" event causes no second call.
    if (r.state == s) return;
    r.state = s;
    if (observer_) observer_->on_state(r, cause);
}

int Registry::open_session_dir(const SessionRecord& r, bool create) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    qv::UniqueFd sessions(::open(sessions_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!sessions && create && errno == ENOENT) {
        qv::make_dirs(sessions_dir_);
        sessions.reset(::open(sessions_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!sessions) return -1;
    int fd = ::openat(sessions.get(), r.dir_name, kFlags);
    if (fd < 0 && create && errno == ENOENT) {
        ::mkdirat(sessions.get(), r.dir_name, 0755);
        // This second open decides the outcome, so the result of mkdirat is not needed: a folder
        // that another process made in between serves as well.
        fd = ::openat(sessions.get(), r.dir_name, kFlags);
    }
    // A link opened with O_NOFOLLOW | O_DIRECTORY reports ENOTDIR: say
    // ELOOP, as for a linked file.
    struct stat st {};
    if (fd < 0 && errno == ENOTDIR && ::fstatat(sessions.get(), r.dir_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        errno = ELOOP;
    // The descriptor now belongs to the caller, who has to close it.
    return fd;
}

Recorded Registry::record_live_event(SessionRecord& r, std::string_view name, std::string_view data,
                                     bool data_is_json) {
    // The log is opened before anything is kept: a planted link (a folder or
    // events.jsonl pointing elsewhere) refuses the event instead of writing
    // outside the session. Open for reading too: lines the agent appended
    // since the last reading are taken before the cursor moves past the
    // gateway's own line.
    qv::UniqueFd dir(open_session_dir(r, /*create=*/true));
    // Only a link refuses the event. After other failures, such as a full disk, dir or log stays
    // empty and the event is still kept in memory.
    if (!dir && errno == ELOOP) return Recorded::refused;
    qv::UniqueFd log;
    if (dir) {
        log.reset(
            ::openat(dir.get(), "events.jsonl", O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!log && errno == ELOOP) return Recorded::refused;
    }

    int slot = claim_slot(r);
    EventRing& ring = r.ring;
    std::int64_t now = now_seconds();
    set_field(ring.name[slot], kEventNameSize, name);
    std::size_t dlen = qv::utf8_prefix_length(data, kEventDataSize - 1);
    if (dlen < data.size()) data_is_json = false;  // JSON cut short is a text
    // Skipped for empty data so that the page of the large data column is not touched.
    if (dlen > 0) std::memcpy(ring.data[slot], data.data(), dlen);
    ring.data_len[slot] = static_cast<std::uint16_t>(dlen);
    ring.data_json[slot] = data_is_json ? 1 : 0;
    ring.from_log[slot] = 0;
    ring.time[slot] = now;
    ++total_events_;
    r.last_event_time = now;
    // Comes after the slot is filled and before set_state, so an observer sees the event before
    // the state change that names it as its cause.
    publish(r, slot);
    if (auto s = state_from_live_event(ring.name[slot])) set_state(r, *s, ring.gseq[slot]);
    if (log) append_log_line(r, slot, log.get());  // else the event lives in memory only
    return Recorded::stored;
}

void Registry::append_log_line(SessionRecord& r, int slot, int log_fd) {
    const EventRing& ring = r.ring;
    std::string& line = out_line_;
    line.clear();
    line += "{\"ts\":\"";
    line += gateway_timestamp(ring.time[slot]).text;
    line += "\",\"event\":";
    append_json_string(line, ring.name[slot]);
    if (ring.data_len[slot] > 0) {
        line += ",\"data\":";
        append_event_data(line, std::string_view(ring.data[slot], ring.data_len[slot]),
                          ring.data_json[slot] != 0);
    }
    line += ",\"src\":\"host\"}\n";

    ssize_t n;
    do {
        n = ::write(log_fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    // After a failed or partial write the cursor stays where it was, since it may only move past a
    // whole line.
    if (n != static_cast<ssize_t>(line.size())) return;
    // With O_APPEND the write leaves the file position right behind this line, even if the agent
    // has appended more since; the file's size would not tell that.
    off_t end = ::lseek(log_fd, 0, SEEK_CUR);
    struct stat st {};
    if (end < 0 || ::fstat(log_fd, &st) != 0) return;
    off_t start = end - static_cast<off_t>(line.size());
    LogCursor& c = r.log;
    // A different file, or one now shorter than the part already read, makes the old offset
    // meaningless, so reading starts again from 0.
    if (!c.valid || c.dev != st.st_dev || c.ino != st.st_ino || start < c.offset) {
        c = LogCursor{true, st.st_dev, st.st_ino, 0, 0, false, 0};
    }
    // With a line of 60 bytes ending at 500, start is 440; a cursor at 400 means that bytes 400 to
    // 440 are someone else's and are taken first.
    if (start > c.offset) consume_log(r, log_fd, c.offset, start, /*final_tail=*/true);
    // Jumps over the gateway's own line, whose event is in the ring already and would otherwise be
    // counted twice.
    c.offset = end;
    // Set to end and not to st.st_size, which may include bytes appended after this line that are
    // still unread.
    c.seen_size = end;
    c.has_tail = false;
}

void Registry::register_name(SessionRecord& r, std::string_view name) {
    set_field(r.registered, sizeof r.registered, name);
}

bool Registry::queue_message(SessionRecord& r, std::string_view text) {
    if (r.queue_count >= kQueueSize) return false;
    // The first free place behind the waiting messages: head 14 with 3 waiting gives 17 % 16, slot
    // 1.
    QueuedMessage& m = r.queue[(r.queue_head + r.queue_count) % kQueueSize];
    // A text above 4095 bytes is cut and still accepted; false means a full queue and nothing
    // else.
    std::size_t n = std::min(text.size(), kMessageSize - 1);
    std::memcpy(m.text, text.data(), n);
    m.text[n] = '\0';
    m.len = static_cast<std::uint16_t>(n);
    m.time = now_seconds();
    ++r.queue_count;
    return true;
}

}  // namespace host
