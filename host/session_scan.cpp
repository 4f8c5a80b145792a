// The session scan: discovers session directories and reads what their
// meta.json and events.jsonl gained since the previous scan.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd.hpp"
#include "gateway_time.hpp"
#include "json_reader.hpp"
#include "registry.hpp"

namespace host {

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool stamp_matches(const FileStamp& s, const struct stat& st) {
    return s.valid && s.dev == st.st_dev && s.ino == st.st_ino && s.size == st.st_size &&
           same_time(s.mtime, st.st_mtim) && same_time(s.ctime, st.st_ctim);
}

// "<name>/<file>" relative to the sessions directory; false when it does
// not fit (a name longer than any file system allows).
bool rel_path(char* out, std::size_t size, const char* name, const char* file) {
    int n = std::snprintf(out, size, "%s/%s", name, file);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

}  // namespace

int Registry::scan() {
    qv::UniqueDir dir(::opendir(sessions_dir_.c_str()));
    if (!dir) {
        ::mkdir((project_ + "/.quelvane").c_str(), 0755);
        ::mkdir(sessions_dir_.c_str(), 0755);
        dir = qv::UniqueDir(::opendir(sessions_dir_.c_str()));
        if (!dir) return -1;
    }
    int dfd = ::dirfd(dir.get());
    char path[NAME_MAX + 32];
    while (dirent* e = ::readdir(dir.get())) {
        const char* name = e->d_name;
        if (name[0] == '.') continue;

        struct stat meta_st{}, log_st{};
        bool has_meta = rel_path(path, sizeof path, name, "meta.json") && ::fstatat(dfd, path, &meta_st, 0) == 0;
        bool has_log =
            rel_path(path, sizeof path, name, "events.jsonl") && ::fstatat(dfd, path, &log_st, 0) == 0;
        if (!has_meta && !has_log) {
            struct stat conv_st{};
            if (!rel_path(path, sizeof path, name, "conversation.json") || ::fstatat(dfd, path, &conv_st, 0) != 0)
                continue;
        }

        std::string_view id(name, std::min(std::strlen(name), kIdSize - 1));
        SessionRecord* r = find(id);
        if (!r) {
            r = create(id);
            if (!r) continue;  // the table is full
            std::snprintf(r->dir_name, sizeof r->dir_name, "%s", name);
        } else if (std::strcmp(r->dir_name, name) != 0) {
            // Another directory whose name has the same first 63 characters
            // already owns this record.
            continue;
        }

        if (has_meta && !stamp_matches(r->meta, meta_st)) {
            rel_path(path, sizeof path, name, "meta.json");
            read_meta(*r, dfd, path, meta_st);
        }
        if (!has_log) continue;
        const LogCursor& c = r->log;
        if (c.valid && c.dev == log_st.st_dev && c.ino == log_st.st_ino && c.seen_size == log_st.st_size) continue;
        rel_path(path, sizeof path, name, "events.jsonl");
        qv::UniqueFd fd(::openat(dfd, path, O_RDONLY | O_CLOEXEC));
        if (!fd) continue;
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0) continue;
        read_log(*r, fd.get(), st);
    }
    return count_;
}

void Registry::read_meta(SessionRecord& r, int dir_fd, const char* rel, const struct stat& st) {
    qv::UniqueFd fd(::openat(dir_fd, rel, O_RDONLY | O_CLOEXEC));
    if (!fd) return;
    char buf[kMetaReadMax + 1];
    std::size_t len = 0;
    while (len < kMetaReadMax) {
        ssize_t n = ::read(fd.get(), buf + len, kMetaReadMax - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += static_cast<std::size_t>(n);
    }
    std::string_view text(buf, len);
    json_read_string(text, "model", r.model, sizeof r.model);
    json_read_string(text, "provider", r.provider, sizeof r.provider);
    json_read_string(text, "cwd", r.cwd, sizeof r.cwd);
    std::int64_t epoch = 0;
    if (json_read_number(text, "start_epoch", &epoch)) r.start_epoch = epoch;
    r.metadata_loaded = true;
    r.meta = FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

void Registry::read_log(SessionRecord& r, int fd, const struct stat& st) {
    LogCursor& c = r.log;
    // A replaced or shrunken log is read again from its first line.
    if (!c.valid || c.dev != st.st_dev || c.ino != st.st_ino || st.st_size < c.seen_size) {
        c = LogCursor{true, st.st_dev, st.st_ino, 0, 0, false, 0};
    }
    auto last = consume_log(r, fd, c.offset, st.st_size, /*final_tail=*/false);
    // The newest event gives the state and the last event time, when it is
    // one this reading took (and not a live event recorded after it).
    if (last && r.ring_count > 0) {
        int newest = (r.ring_head + kRingSize - 1) % kRingSize;
        if (r.ring.seq[newest] == *last) {
            r.last_event_time = r.ring.time[newest];
            r.state = state_from_log_event(r.ring.name[newest]);
        }
    }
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
    std::uint32_t seq;
    std::uint32_t tail = r.log.tail_seq;
    if (replace_tail && r.event_count - tail <= static_cast<std::uint32_t>(r.ring_count) &&
        r.event_count > tail && ring.seq[tail % kRingSize] == tail) {
        slot = static_cast<int>(tail % kRingSize);
        seq = tail;
    } else {
        slot = r.ring_head;
        seq = r.event_count;
        ++r.event_count;
        r.ring_head = (r.ring_head + 1) % kRingSize;
        if (r.ring_count < kRingSize) ++r.ring_count;
    }
    ring.name[slot][0] = '\0';
    json_read_string(text, "event", ring.name[slot], kEventNameSize);
    char ts[32];
    ts[0] = '\0';
    ring.time[slot] = json_read_string(text, "ts", ts, sizeof ts) ? parse_log_time(ts) : 0;
    ring.data_len[slot] = 0;
    ring.seq[slot] = seq;
    *seq_out = seq;
}

}  // namespace host
