// The session registry: the gateway's in-memory model of the agent sessions
// under ".quelvane/sessions" of one project directory. The table of 256
// records, each with a ring of the newest 512 events, is reserved once; a new
// session or event never allocates. Pages of the table that no session uses
// are never touched, so an idle server stays small.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

inline constexpr int kMaxSessions = 256;
inline constexpr int kRingSize = 512;
// Field sizes including the terminating NUL.
inline constexpr std::size_t kIdSize = 64;
inline constexpr std::size_t kEventNameSize = 32;
inline constexpr std::size_t kEventDataSize = 1024;
inline constexpr std::size_t kModelSize = 32;
inline constexpr std::size_t kProviderSize = 32;
inline constexpr std::size_t kCwdSize = 512;
inline constexpr std::size_t kDirNameSize = 256;
inline constexpr std::size_t kRegisteredSize = 64;
inline constexpr int kQueueSize = 16;
inline constexpr std::size_t kMessageSize = 4096;
// Bytes examined of meta.json and of each log line.
inline constexpr std::size_t kMetaReadMax = 4095;
inline constexpr std::size_t kLogLineMax = 4095;

enum class State : std::uint8_t { idle, thinking, tool_running, error, unknown };

const char* state_name(State s);
bool is_active(State s);
// The state that the newest line of a log gives (file vocabulary).
State state_from_log_event(std::string_view name);
// The state after a live event, or none when the event leaves it unchanged.
std::optional<State> state_from_live_event(std::string_view name);

// The ring's columns are stored apart so that events without data never touch
// the large data column.
struct EventRing {
    char name[kRingSize][kEventNameSize];
    std::int64_t time[kRingSize];
    std::uint32_t seq[kRingSize];
    std::uint16_t data_len[kRingSize];
    // 1 when the data is a JSON value other than a string, kept as its JSON
    // text; 0 when it is a text.
    std::uint8_t data_json[kRingSize];
    // 1 for a line read from the session's log, 0 for a live event.
    std::uint8_t from_log[kRingSize];
    // The server-wide sequence number the event was published under.
    std::uint32_t gseq[kRingSize];
    char data[kRingSize][kEventDataSize];
};

// Where the reading of a session's events.jsonl stopped, so every listing
// reads only what was appended since.
struct LogCursor {
    bool valid;
    dev_t dev;
    ino_t ino;
    off_t offset;     // end of the last whole line taken
    off_t seen_size;  // the file's size when it was last read
    // An unterminated last line was taken as event tail_seq; when the line
    // grows, that event is read again in place instead of counted twice.
    bool has_tail;
    std::uint32_t tail_seq;
};

// Identity and change marks of a file, to skip re-reading an unchanged one.
struct FileStamp {
    bool valid;
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;
};

struct QueuedMessage {
    std::int64_t time;
    std::uint16_t len;
    char text[kMessageSize];
};

struct SessionRecord {
    char id[kIdSize];
    State state;
    std::int64_t discovered;
    std::int64_t last_event_time;  // 0: none
    std::uint32_t event_count;     // also the sequence number of the next event
    int ring_head;                 // the slot the next event fills
    int ring_count;
    // The server-wide sequence number of the newest event pushed out of the
    // ring (0: none yet), so a reader can tell whether it missed any.
    std::uint32_t evicted_gseq;
    char model[kModelSize];
    char provider[kProviderSize];
    char cwd[kCwdSize];
    std::int64_t start_epoch;  // 0: unknown
    bool metadata_loaded;

    // The session directory's full name: ids keep only 63 characters, and a
    // longer directory name must still map to this one record.
    char dir_name[kDirNameSize];
    LogCursor log;
    FileStamp meta;

    // Change notification on the session directory: while it holds, the scan
    // reads the directory's files only after something in it changed.
    int watch;  // inotify watch descriptor; 0: none
    bool dirty;

    char registered[kRegisteredSize];  // name given by a registration, or empty
    int queue_head;
    int queue_count;
    QueuedMessage queue[kQueueSize];

    EventRing ring;
};

// One event of a ring as read by the replies.
struct EventView {
    std::string_view name;
    std::string_view data;
    std::int64_t time;
    std::uint32_t seq;
    bool data_is_json;
    std::uint32_t gseq;
    bool from_log;
};

// Told of every event that enters a ring and of every change of a session's
// state, as it happens.
class RegistryObserver {
  public:
    virtual ~RegistryObserver() = default;
    virtual void on_event(const SessionRecord& r, const EventView& e) = 0;
    // cause: the server-wide sequence number of the event that changed the
    // state, or the latest one.
    virtual void on_state(const SessionRecord& r, std::uint32_t cause) = 0;
};

// What became of a live event.
enum class Recorded {
    stored,   // in memory, and in the log when that could be written
    refused,  // the session folder or its log is a symbolic link: nothing kept
};

// The datum of a live event as the gateway keeps it. A string is kept as its
// text; any other JSON value as its JSON text written on one line without
// blanks, so the ring, events.jsonl and the replies carry the value itself.
// A value whose JSON text is longer than the field is kept as a text
// instead: its JSON text, cut like any other text (a cut value would no
// longer be JSON).
struct EventData {
    std::string text;
    bool is_json = false;
};
EventData event_data_of(std::string_view raw_value);

// Appends an event's data as a JSON value: the JSON text as it is, or the
// text as a JSON string.
void append_event_data(std::string& out, std::string_view data, bool is_json);

// The id that a session directory name or a requested id gives: its first
// 63 bytes, never ending inside a UTF-8 character.
std::string_view session_id_of(std::string_view name);

// Appends a text as a JSON string of valid UTF-8 (bytes that are not UTF-8
// become U+FFFD): every string the gateway writes goes through here.
void append_json_string(std::string& out, std::string_view text);

class Registry {
  public:
    // Sessions live in "<project>/.quelvane/sessions"; the server passes ".".
    explicit Registry(std::string project_dir = ".");
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Discovers session directories and reads what their meta.json and
    // events.jsonl gained since the last scan. Returns the number of records,
    // or -1 when the sessions directory can neither be opened nor created.
    // Directories that reported no change since the last scan are not read
    // again; at least once a second every one is checked regardless.
    int scan();
    // Reads only what changed since the last scan, as the change
    // notifications tell; a session's state moves only by lines that are
    // new. The server runs this whenever notify_fd() is readable.
    void scan_changes();
    // Readable when a session directory changed; -1 without notifications.
    int notify_fd() const { return inotify_; }
    void set_observer(RegistryObserver* o) { observer_ = o; }
    // The server-wide sequence number of the newest event (0: none yet).
    std::uint32_t last_gseq() const { return next_gseq_ - 1; }

    SessionRecord* find(std::string_view id);
    // A new record for the first 63 characters of id, or none when the table
    // is full. The caller makes sure no record has that id yet.
    SessionRecord* create(std::string_view id);

    // Stores a live event (name and data cut to their fields, never inside a
    // UTF-8 character), moves the state by the live vocabulary and appends
    // the gateway's line to the session's events.jsonl. A session folder or
    // log that is a symbolic link is never followed: the event is refused.
    Recorded record_live_event(SessionRecord& r, std::string_view name, std::string_view data,
                               bool data_is_json = false);

    int size() const { return count_; }
    const SessionRecord& at(int i) const { return table_[i]; }
    std::uint32_t total_events() const { return total_events_; }
    int active_count() const;

    // The k-th oldest event held in the ring (k < ring_count).
    static EventView event(const SessionRecord& r, int k);

    void register_name(SessionRecord& r, std::string_view name);
    // False when the queue is full.
    bool queue_message(SessionRecord& r, std::string_view text);

    const std::string& project_dir() const { return project_; }

  private:
    int scan_pass(bool listing);
    // Reads the files of a record's directory (sessions directory fd, name).
    // listing: the state follows the log's newest line even when no line is
    // new (a listing shows what the log says).
    void refresh(SessionRecord& r, int dir_fd, const char* name, bool listing);
    // The ring slot a new event fills: evicts the oldest when full and gives
    // the event the next server-wide sequence number.
    int claim_slot(SessionRecord& r);
    void publish(const SessionRecord& r, int slot);
    void set_state(SessionRecord& r, State s, std::uint32_t cause);
    // The session folder, opened without following a link (created when
    // missing and create is set); -1 otherwise, with errno.
    int open_session_dir(const SessionRecord& r, bool create);
    void watch(SessionRecord& r);
    // Takes the queued change notifications; marks records dirty.
    void drain_notifications();
    SessionRecord* record_of_watch(int wd);
    void read_meta(SessionRecord& r, int dir_fd, const char* rel_path, const struct stat& st);
    void read_log(SessionRecord& r, int fd, const struct stat& st);
    // Takes the lines of fd between from and to as events. final_tail: the
    // bytes before `to` end a line even without a newline (the gateway's own
    // line follows them). Returns the sequence number of the last event
    // taken, or none.
    std::optional<std::uint32_t> consume_log(SessionRecord& r, int fd, off_t from, off_t to, bool final_tail);
    void take_line(SessionRecord& r, std::string_view line, bool replace_tail, std::uint32_t* seq_out);
    void append_log_line(SessionRecord& r, int slot, int log_fd);
    void index_insert(std::string_view id, int index);

    std::string project_;
    std::string sessions_dir_;
    SessionRecord* table_ = nullptr;
    int count_ = 0;
    std::uint32_t total_events_ = 0;
    std::uint32_t next_gseq_ = 1;
    RegistryObserver* observer_ = nullptr;
    // Open addressing from id hash to record index + 1 (0: empty).
    std::int16_t index_[1024] = {};
    int inotify_ = -1;
    int sessions_watch_ = 0;
    bool rediscover_ = true;          // list the sessions directory again
    std::int64_t last_full_ms_ = -1;  // the last scan that checked every record
    // Reused between reads so a scan does not allocate per file.
    std::vector<char> read_buf_;
    std::string line_buf_;
    std::string out_line_;
    std::string text_buf_;  // a decoded string of meta.json or a log line
};

}  // namespace host
