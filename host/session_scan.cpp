// The session scan: discovers session directories and reads what their
// meta.json and events.jsonl gained since the previous scan.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/fd.hpp"
#include "common/io.hpp"
#include "common/json.hpp"
#include "common/time.hpp"
#include "host/gateway_time.hpp"
#include "host/registry.hpp"

namespace host {

namespace {

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool stamp_matches(const FileStamp& s, const struct stat& st) {
    return s.valid && s.dev == st.st_dev && s.ino == st.st_ino && s.size == st.st_size &&
           same_time(s.mtime, st.st_mtim) && same_time(s.ctime, st.st_ctim);
}

// Copies a string value, decoded and cut to the field (characters whole),
// into a fixed field; false, leaving the field as it was, for other values.
// Decoded through text, a buffer the caller keeps: a scan reads millions of
// lines.
bool read_text(const qv::json::Value& v, char* field, std::size_t size, std::string& text) {
    if (auto plain = v.plain_string()) {  // the common case: nothing to decode
        std::size_t n = std::min(plain->size(), size - 1);
        std::memcpy(field, plain->data(), n);
        field[n] = '\0';
        return true;
    }
    text.clear();
    if (!v.append_string(text, size - 1)) return false;
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
    return true;
}

}  // namespace

namespace {

constexpr std::uint32_t kSessionDirEvents = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                            IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kSessionsEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A file system may not report changes (a network mount): every record is
// checked at least this often.
constexpr std::int64_t kFullCheckMs = 1000;

}  // namespace

SessionRecord* Registry::record_of_watch(int wd) {
    for (int i = 0; i < count_; ++i)
        if (table_[i].watch == wd) return &table_[i];
    return nullptr;
}

void Registry::drain_notifications() {
    if (inotify_ < 0) return;
    alignas(inotify_event) char buf[8192];
    for (;;) {
        ssize_t n = ::read(inotify_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            p += sizeof(inotify_event) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {
                // Changes were lost: read everything again.
                for (int i = 0; i < count_; ++i) table_[i].dirty = true;
                rediscover_ = true;
                continue;
            }
            if (e->wd == sessions_watch_) {
                rediscover_ = true;
                if (e->mask & IN_IGNORED) sessions_watch_ = 0;
                continue;
            }
            if (SessionRecord* r = record_of_watch(e->wd)) {
                r->dirty = true;
                if (e->mask & IN_IGNORED) r->watch = 0;  // the directory went away
            }
        }
    }
}

void Registry::watch(SessionRecord& r) {
    if (inotify_ < 0 || r.watch > 0) return;
    std::string path = sessions_dir_ + "/" + r.dir_name;
    int wd = ::inotify_add_watch(inotify_, path.c_str(), kSessionDirEvents | IN_DONT_FOLLOW | IN_ONLYDIR);
    if (wd <= 0) return;
    // Watches of one inotify instance are unique per directory: another
    // record may hold the same descriptor only if it watched this directory.
    if (SessionRecord* other = record_of_watch(wd); other && other != &r) other->watch = 0;
    r.watch = wd;
}

int Registry::scan() {
    return scan_pass(/*listing=*/true);
}

void Registry::scan_changes() {
    scan_pass(/*listing=*/false);
}

int Registry::scan_pass(bool listing) {
    drain_notifications();
    std::int64_t now_ms = qv::monotonic_ms();
    bool check_all = inotify_ < 0 || last_full_ms_ < 0 || now_ms - last_full_ms_ >= kFullCheckMs;

    qv::UniqueDir dir(::opendir(sessions_dir_.c_str()));
    if (!dir) {
        qv::make_dirs(sessions_dir_);
        dir = qv::UniqueDir(::opendir(sessions_dir_.c_str()));
        if (!dir) return -1;
    }
    int dfd = ::dirfd(dir.get());
    if (inotify_ >= 0 && sessions_watch_ <= 0) {
        sessions_watch_ = ::inotify_add_watch(inotify_, sessions_dir_.c_str(), kSessionsEvents);
        rediscover_ = true;
    }

    if (!check_all && !rediscover_) {
        // Nothing new in the sessions directory: read the records that
        // changed, and those without a watch.
        for (int i = 0; i < count_; ++i) {
            SessionRecord& r = table_[i];
            if (r.dirty || r.watch <= 0) refresh(r, dfd, r.dir_name, listing);
        }
        return count_;
    }

    if (check_all) last_full_ms_ = now_ms;
    rediscover_ = false;
    while (dirent* e = ::readdir(dir.get())) {
        const char* name = e->d_name;
        if (name[0] == '.') continue;
        std::string_view id = session_id_of(name);
        SessionRecord* r = find(id);
        if (r) {
            // Another directory whose name has the same first 63 characters
            // already owns this record.
            if (std::strcmp(r->dir_name, name) != 0) continue;
            if (check_all || r->dirty || r->watch <= 0) refresh(*r, dfd, name, listing);
            continue;
        }
        // A folder that is a link is never a session: it is not followed.
        bool is_session = false;
        if (qv::UniqueFd sdir(::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); sdir) {
            struct stat st {};
            for (const char* file : {"meta.json", "events.jsonl", "conversation.json"}) {
                if (::fstatat(sdir.get(), file, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    is_session = true;
                    break;
                }
            }
        }
        if (!is_session || count_ >= kMaxSessions) {
            // A directory may be on its way to becoming a session (the agent
            // creates it before its files): look again at the next scan.
            rediscover_ = true;
            continue;
        }
        r = create(id);
        std::snprintf(r->dir_name, sizeof r->dir_name, "%s", name);
        refresh(*r, dfd, name, listing);
    }
    return count_;
}

void Registry::refresh(SessionRecord& r, int dfd, const char* name, bool listing) {
    // Watch first: a change after this point is reported, one before it is
    // read now.
    watch(r);
    // A reported change is read even when size and times look the same (a
    // rewrite within the file system's time granularity).
    bool changed = r.dirty;
    r.dirty = false;
    // The folder and its files are opened without following links: a link
    // planted in a shared project folder is neither read nor written.
    qv::UniqueFd dir(::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return;
    struct stat meta_st {
    }, log_st{};
    bool has_meta = ::fstatat(dir.get(), "meta.json", &meta_st, AT_SYMLINK_NOFOLLOW) == 0;
    if (has_meta && (changed || !stamp_matches(r.meta, meta_st)))
        read_meta(r, dir.get(), "meta.json", meta_st);
    if (::fstatat(dir.get(), "events.jsonl", &log_st, AT_SYMLINK_NOFOLLOW) != 0) return;
    const LogCursor& c = r.log;
    bool read_already =
        c.valid && c.dev == log_st.st_dev && c.ino == log_st.st_ino && c.seen_size == log_st.st_size;
    std::uint32_t before = next_gseq_;
    if (!read_already) {
        qv::UniqueFd fd(::openat(dir.get(), "events.jsonl", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return;
        read_log(r, fd.get(), st);
    }
    // A scan sets the state from the log's newest event through the log's
    // vocabulary, also when that is a live event the gateway appended itself:
    // a "tool-done" then reads as idle, though as a live event it meant
    // thinking. Between listings only new lines move the state.
    bool grew = next_gseq_ != before;
    if (r.ring_count > 0 && (listing || grew)) {
        int newest = (r.ring_head + kRingSize - 1) % kRingSize;
        r.last_event_time = r.ring.time[newest];
        set_state(r, state_from_log_event(r.ring.name[newest]), r.ring.gseq[newest]);
    }
}

void Registry::read_meta(SessionRecord& r, int dir_fd, const char* rel, const struct stat& st) {
    qv::UniqueFd fd(::openat(dir_fd, rel, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return;
    char buf[kMetaReadMax + 1];
    std::size_t len = 0;
    while (len < kMetaReadMax) {
        ssize_t n = ::read(fd.get(), buf + len, kMetaReadMax - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += static_cast<std::size_t>(n);
    }
    // The members of the top object, as far as the first 4095 bytes go; the
    // first member of each name counts.
    bool model = false, provider = false, cwd = false, epoch = false;
    for (qv::json::Members m(std::string_view(buf, len)); auto item = m.next();) {
        if (!model && item->named("model")) {
            model = true;
            read_text(item->value, r.model, sizeof r.model, text_buf_);
        } else if (!provider && item->named("provider")) {
            provider = true;
            read_text(item->value, r.provider, sizeof r.provider, text_buf_);
        } else if (!cwd && item->named("cwd")) {
            cwd = true;
            read_text(item->value, r.cwd, sizeof r.cwd, text_buf_);
        } else if (!epoch && item->named("start_epoch")) {
            epoch = true;
            if (auto n = item->value.integer()) r.start_epoch = *n;
        }
    }
    r.metadata_loaded = true;
    r.meta = FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

void Registry::read_log(SessionRecord& r, int fd, const struct stat& st) {
    LogCursor& c = r.log;
    // A replaced or shrunken log is read again from its first line.
    if (!c.valid || c.dev != st.st_dev || c.ino != st.st_ino || st.st_size < c.seen_size) {
        c = LogCursor{true, st.st_dev, st.st_ino, 0, 0, false, 0};
    }
    consume_log(r, fd, c.offset, st.st_size, /*final_tail=*/false);
}

std::optional<std::uint32_t> Registry::consume_log(SessionRecord& r, int fd, off_t from, off_t to,
                                                   bool final_tail) {
    LogCursor& c = r.log;
    std::optional<std::uint32_t> last;
    // The first line read replaces the unterminated line taken last time.
    bool replace_tail = c.has_tail && from == c.offset;
    c.has_tail = false;

    std::string& line = line_buf_;  // a line that spans two reads
    line.clear();
    bool spanning = false;
    off_t line_start = from;
    off_t pos = from;
    auto take = [&](std::string_view text) {
        std::uint32_t seq = 0;
        // Trailing newlines and carriage returns go; what is left empty is
        // not an event.
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
        if (text.empty()) return false;
        take_line(r, text.substr(0, kLogLineMax), replace_tail, &seq);
        replace_tail = false;
        last = seq;
        return true;
    };

    while (pos < to) {
        std::size_t want = static_cast<std::size_t>(std::min<off_t>(to - pos, read_buf_.size()));
        ssize_t n = ::pread(fd, read_buf_.data(), want, pos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            to = pos;  // the file is shorter than its size said
            break;
        }
        std::string_view chunk(read_buf_.data(), static_cast<std::size_t>(n));
        std::size_t at = 0;
        while (at < chunk.size()) {
            const void* nl = std::memchr(chunk.data() + at, '\n', chunk.size() - at);
            std::size_t end = nl ? static_cast<const char*>(nl) - chunk.data() : chunk.size();
            std::string_view piece = chunk.substr(at, end - at);
            if (!nl) {
                // The line goes on in the next read: keep what is examined.
                if (line.size() < kLogLineMax) line.append(piece.substr(0, kLogLineMax - line.size()));
                spanning = true;
                break;
            }
            if (spanning) {
                if (line.size() < kLogLineMax) line.append(piece.substr(0, kLogLineMax - line.size()));
                take(line);
                line.clear();
                spanning = false;
            } else {
                take(piece);
            }
            at = end + 1;
            line_start = pos + static_cast<off_t>(at);
        }
        pos += n;
    }

    c.offset = line_start;
    c.seen_size = to;
    if (line_start < to) {
        // An unterminated last line. Before the gateway's own line it ends
        // there; at the end of the file it is taken now and read again when
        // it grows, keeping its sequence number.
        bool took = take(line);
        if (final_tail) {
            c.offset = to;
        } else if (took) {
            c.has_tail = true;
            c.tail_seq = *last;
        }
    }
    return last;
}

void Registry::take_line(SessionRecord& r, std::string_view text, bool replace_tail, std::uint32_t* seq_out) {
    EventRing& ring = r.ring;
    int slot;
    std::uint32_t tail = r.log.tail_seq;
    bool fresh = false;
    if (replace_tail && r.event_count - tail <= static_cast<std::uint32_t>(r.ring_count) &&
        r.event_count > tail && ring.seq[tail % kRingSize] == tail) {
        // The line grew: the event keeps its slot and its sequence numbers.
        slot = static_cast<int>(tail % kRingSize);
    } else {
        slot = claim_slot(r);
        fresh = true;
    }
    ring.name[slot][0] = '\0';
    char ts[32];
    ts[0] = '\0';
    bool has_event = false, has_ts = false;
    // The members of the line's own object (a half-written line as far as it
    // goes); the data is not read.
    for (qv::json::Members m(text); auto item = m.next();) {
        if (!has_event && item->named("event")) {
            has_event = true;
            read_text(item->value, ring.name[slot], kEventNameSize, text_buf_);
        } else if (!has_ts && item->named("ts")) {
            has_ts = true;
            read_text(item->value, ts, sizeof ts, text_buf_);
        }
        if (has_event && has_ts) break;
    }
    ring.time[slot] = ts[0] ? parse_log_time(ts) : 0;
    ring.data_len[slot] = 0;
    ring.data_json[slot] = 0;
    ring.from_log[slot] = 1;
    *seq_out = ring.seq[slot];
    if (fresh) publish(r, slot);
}

}  // namespace host
