// listen: polls the database for new incoming messages, turns each into an
// inbox folder and tells the agent's tmux session where to read it.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/io.hpp"
#include "common/process.hpp"
#include "common/service_manager.hpp"
#include "common/stop_signal.hpp"
#include "common/text.hpp"
#include "imessage/commands.hpp"
#include "imessage/database.hpp"
#include "imessage/inbox.hpp"
#include "imessage/json_rows.hpp"
#include "imessage/messages.hpp"
#include "imessage/settings.hpp"

namespace imessage {

namespace {

constexpr const char* kDefaultInbox = ".quelvane/imessage/inbox";
constexpr int kDefaultInterval = 2;

struct Listener {
    std::string db;
    std::string inbox;  // absolute when it could be resolved
    std::string session;
    std::string host;
    int batch_count = 0;
};

std::string host_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

// Runs quelvane-tmux --send; the raw wait status (what a shell would report,
// 127 << 8, when the program cannot be started).
int notify(const Listener& l, const std::string& folder) {
    std::string text = qv::strprintf(msg::kNotification, folder.c_str(), l.host.c_str());
    qv::SpawnOptions opts;
    opts.in = qv::Stdio::null();
    // Its confirmation goes with our other progress texts, not to the data
    // stream.
    opts.out = qv::Stdio::from_fd(2);
    qv::RunResult result;
    if (!qv::run({"quelvane-tmux", "--send", l.session, text}, opts, {}, &result)) return 127 << 8;
    return result.status.raw;
}

void handle_message(Listener& l, const IncomingMessage& m) {
    if (!worth_delivering(m)) return;
    std::string name = folder_name(m);
    auto folder = create_message_folder(l.inbox, name);
    if (!folder) {
        std::fprintf(stderr, msg::kFolderFailed, (l.inbox + "/" + name).c_str());
        return;
    }
    write_message_files(*folder, m);
    if (m.has_attachments) {
        if (auto rows = row_query(l.db, attachments_sql(m.rowid))) copy_attachments(*folder, *rows);
    }
    std::fputs(notice_line(m).c_str(), stderr);
    int rc = notify(l, *folder);
    if (rc != 0) std::fprintf(stderr, msg::kNotifyFailed, l.session.c_str(), rc);
    ++l.batch_count;
}

}  // namespace

int run_listen(const std::optional<std::string>& session_option) {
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

    long long interval = kDefaultInterval;
    if (auto value = setting("IMSG_POLL_INTERVAL")) interval = qv::leading_int(*value);
    if (interval < 1) interval = 1;
    if (interval > INT_MAX) interval = INT_MAX;
    long long baseline = scalar_query(l.db, kNewestRowIdSql);
    if (baseline < 0) baseline = 0;
    l.host = qv::cut_field(host_name(), 255);

    std::fprintf(stderr, msg::kBanner, msg::kVersion, l.db.c_str(), l.inbox.c_str(), l.session.c_str(), baseline,
                 static_cast<int>(interval));
    qv::notify_service_manager("READY=1");  // started by systemd: listening from here on

    while (!qv::stop_requested()) {
        qv::sleep_unless_stopped(interval * 1000);
        if (qv::stop_requested()) break;
        auto rows = row_query(l.db, new_messages_sql(baseline));
        if (!rows || rows->empty()) continue;
        l.batch_count = 0;
        walk_rows(*rows, [&](std::string_view row) {
            IncomingMessage m = read_message(row, std::time(nullptr));
            // Past the rows just seen, and no further: a message stored while
            // this batch was handled is picked up by the next poll.
            if (m.rowid > baseline) baseline = m.rowid;
            handle_message(l, m);
        });
    }
    qv::notify_service_manager("STOPPING=1");
    std::fputs(msg::kStopped, stderr);
    return 0;
}

}  // namespace imessage
