// listen: polls the database for new incoming messages, turns each into an
// inbox folder and tells the agent's tmux session where to read it.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/io.hpp"
#include "common/process.hpp"
#include "common/service_manager.hpp"
#include "common/stop_signal.hpp"
#include "common/terminal_text.hpp"
#include "common/text.hpp"
#include "imessage/commands.hpp"
#include "imessage/database.hpp"
#include "imessage/inbox.hpp"
#include "imessage/json_rows.hpp"
#include "imessage/messages.hpp"
#include "imessage/outside.hpp"
#include "imessage/settings.hpp"

namespace imessage {

namespace {

constexpr const char* kDefaultInbox = ".quelvane/imessage/inbox";
constexpr int kDefaultInterval = 2;
// In the inbox: the row id of the last message handled, for --resume.
constexpr const char* kLastRowIdFile = ".last-rowid";

struct Listener {
    std::string db;
    std::string inbox;  // absolute when it could be resolved
    std::string session;
    std::string host;
    int batch_count = 0;
    std::optional<std::string> attachments;  // the resolved attachments folder
    std::string poll_error;                  // the last poll's error, shown once
};

std::string host_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

// IMSG_POLL_INTERVAL in seconds: at least 1; a value that is no whole number
// is reported and gives the default.
int poll_interval() {
    auto value = setting("IMSG_POLL_INTERVAL");
    if (!value) return kDefaultInterval;
    long long n = 0;
    if (!qv::parse_int(*value, LLONG_MIN, LLONG_MAX, &n)) {
        std::fprintf(stderr, msg::kBadInterval, qv::visible(*value).c_str(), kDefaultInterval);
        return kDefaultInterval;
    }
    return static_cast<int>(std::clamp<long long>(n, 1, INT_MAX));
}

std::string last_rowid_path(const Listener& l) {
    return l.inbox + "/" + kLastRowIdFile;
}

// The row id saved by an earlier run, none when there is none.
std::optional<std::int64_t> saved_rowid(const Listener& l) {
    auto text = qv::read_file(last_rowid_path(l));
    if (!text) return std::nullopt;
    while (!text->empty() && text->back() == '\n') text->pop_back();
    long long n = 0;
    if (!qv::parse_int(*text, 0, LLONG_MAX, &n)) return std::nullopt;
    return n;
}

void save_rowid(const Listener& l, std::int64_t rowid) {
    std::string err;
    qv::write_file_atomic(last_rowid_path(l), std::to_string(rowid) + "\n", &err);
}

// Runs quelvane-tmux --send; the raw wait status (what a shell would report,
// 127 << 8, when the program cannot be started), none when it had to be
// stopped.
std::optional<int> notify(const Listener& l, const std::string& folder) {
    std::string text = qv::strprintf(msg::kNotification, folder.c_str(), l.host.c_str());
    qv::SpawnOptions opts;
    opts.in = qv::Stdio::null();
    // Its confirmation goes with our other progress texts, not to the data
    // stream.
    opts.out = qv::Stdio::from_fd(2);
    qv::RunResult result;
    if (!run_outside({"quelvane-tmux", "--send", l.session, text}, opts, &result)) return 127 << 8;
    if (result.timed_out) return std::nullopt;
    return result.status.raw;
}

void handle_message(Listener& l, IncomingMessage& m) {
    if (!worth_delivering(m)) return;
    std::string name = folder_name(m);
    auto folder = create_message_folder(l.inbox, name);
    if (!folder) {
        std::fprintf(stderr, msg::kFolderFailed, (l.inbox + "/" + name).c_str());
        return;
    }
    if (m.has_attachments) {
        QueryError err;
        if (auto rows = row_query(l.db, attachments_sql(m.rowid), &err))
            copy_attachments(*folder, *rows, l.attachments, &m.refused_attachments);
        else
            std::fprintf(stderr, msg::kAttachmentsUnreadable, qv::visible(err.text).c_str());
        for (const auto& path : m.refused_attachments)
            std::fprintf(stderr, msg::kAttachmentRefused, qv::visible(path).c_str());
    }
    write_message_files(*folder, m);
    std::fputs(notice_line(m).c_str(), stderr);
    auto rc = notify(l, *folder);
    if (!rc)
        std::fprintf(stderr, msg::kNotifyTimedOut, l.session.c_str(), kOutsideTimeoutMs / 1000);
    else if (*rc != 0)
        std::fprintf(stderr, msg::kNotifyFailed, l.session.c_str(), *rc);
    ++l.batch_count;
}

// One poll: handles the messages above baseline and moves it past them.
void poll_once(Listener& l, std::int64_t& baseline) {
    QueryError err;
    auto rows = row_query(l.db, new_messages_sql(baseline), &err);
    if (!rows) {
        // Shown once; the next poll tries again with the same baseline.
        if (err.text != l.poll_error) std::fprintf(stderr, msg::kPollFailed, qv::visible(err.text).c_str());
        l.poll_error = err.text;
        return;
    }
    if (!l.poll_error.empty()) std::fputs(msg::kPollRecovered, stderr);
    l.poll_error.clear();
    l.batch_count = 0;
    walk_rows(*rows, [&](std::string_view row) {
        IncomingMessage m = read_message(row, std::time(nullptr));
        // The rows come in ascending order: one seen already (a second row of
        // the same message) is not handled again.
        if (m.rowid <= baseline) return;
        // Past the rows just seen, and no further: a message stored while
        // this batch was handled is picked up by the next poll.
        baseline = m.rowid;
        handle_message(l, m);
        save_rowid(l, baseline);
    });
}

}  // namespace

int run_listen(const std::optional<std::string>& session_option, bool resume) {
    Listener l;
    l.session = session_option ? *session_option : setting("IMSG_LISTEN_SESSION").value_or("");
    if (l.session.empty()) {
        std::fputs(msg::kListenUsage, stderr);
        return 1;
    }
    l.db = database_path();
    if (!regular_file_exists(l.db)) {
        std::fprintf(stderr, msg::kListenDbNotFound, l.db.c_str());
        return 1;
    }

    std::string inbox = qv::cut_field(setting("IMSG_INBOX_DIR").value_or(kDefaultInbox), kPathMax);
    if (!qv::make_dirs(inbox)) {
        std::fprintf(stderr, msg::kInboxFailed, inbox.c_str(), std::strerror(errno));
        return 1;
    }
    char resolved[PATH_MAX];
    l.inbox = ::realpath(inbox.c_str(), resolved) ? resolved : inbox;
    l.attachments = attachments_root();

    int interval = poll_interval();
    // Without a newest row id there is no telling which messages are new:
    // starting from 0 would deliver every message ever stored.
    QueryError err;
    auto newest = scalar_query(l.db, kNewestRowIdSql, &err);
    if (!newest) {
        print_query_error(err);
        return 1;
    }
    std::int64_t baseline = std::max<std::int64_t>(*newest, 0);
    if (resume) {
        if (auto saved = saved_rowid(l); !saved)
            std::fprintf(stderr, msg::kNothingToResume, last_rowid_path(l).c_str());
        else if (*saved > baseline)
            std::fprintf(stderr, msg::kResumeAhead, static_cast<long long>(*saved),
                         static_cast<long long>(baseline));
        else
            baseline = *saved;
    }
    // From here on a later --resume continues where this run stops.
    save_rowid(l, baseline);
    l.host = qv::cut_field(host_name(), 255);

    std::fprintf(stderr, msg::kBanner, msg::kVersion, l.db.c_str(), l.inbox.c_str(), l.session.c_str(),
                 static_cast<long long>(baseline), interval);
    qv::notify_service_manager("READY=1");  // started by systemd: listening from here on

    // A resumed run delivers what arrived while none was listening at once.
    if (resume) poll_once(l, baseline);
    while (!qv::stop_requested()) {
        qv::sleep_unless_stopped(static_cast<long long>(interval) * 1000);
        if (qv::stop_requested()) break;
        poll_once(l, baseline);
    }
    qv::notify_service_manager("STOPPING=1");
    std::fputs(msg::kStopped, stderr);
    return 0;
}

}  // namespace imessage
