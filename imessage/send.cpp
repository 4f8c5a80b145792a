// send: a text to one recipient through Messages, with osascript, and a look
// into chat.db for the outgoing message afterwards.
#include "imessage/send.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/stop_signal.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "imessage/commands.hpp"
#include "imessage/database.hpp"
#include "imessage/json_rows.hpp"
#include "imessage/messages.hpp"
#include "imessage/outside.hpp"

namespace imessage {

namespace {

// How long, and how often, chat.db is asked whether Messages stored the
// message it was handed.
constexpr long long kConfirmMs = 5000;
constexpr long long kConfirmPollMs = 250;

// Whether Messages stored an outgoing message with this text to the
// recipient above the baseline, within kConfirmMs.
bool confirmed(const std::string& db, const std::string& recipient, const std::string& text,
               std::int64_t baseline) {
    long long deadline = qv::monotonic_ms() + kConfirmMs;
    for (;;) {
        QueryError err;
        bool found = false;
        if (auto rows = row_query(db, sent_messages_sql(recipient, baseline), &err))
            walk_rows(*rows, [&](std::string_view row) { found = found || row_holds_text(row, text); });
        if (found) return true;
        if (qv::stop_requested() || qv::monotonic_ms() >= deadline) return false;
        qv::sleep_unless_stopped(kConfirmPollMs);
    }
}

}  // namespace

const std::vector<std::string>& send_program_lines() {
    static const std::vector<std::string> lines = {
        "on run argv",
        "    tell application \"Messages\"",
        "        set targetService to 1st service whose service type = iMessage",
        "        set targetBuddy to buddy (item 1 of argv) of targetService",
        "        send (item 2 of argv) to targetBuddy",
        "    end tell",
        "end run",
    };
    return lines;
}

std::vector<std::string> send_command(std::string_view recipient, std::string_view message) {
    std::vector<std::string> argv{kOsascriptPath};
    for (const auto& line : send_program_lines()) argv.insert(argv.end(), {"-e", line});
    argv.insert(argv.end(), {"--", qv::utf8_scrub(recipient), qv::utf8_scrub(message)});
    return argv;
}

bool row_holds_text(std::string_view row, std::string_view text) {
    auto stored = message_text(row, SIZE_MAX);
    return stored && *stored == text;
}

int run_send(const std::string& recipient, const std::string& message) {
    if (!regular_file_exists(kOsascriptPath)) {
        std::fputs(msg::kNoOsascript, stderr);
        return 1;
    }
    // Where chat.db stands before the send: the message must appear above.
    const std::string& db = database_path();
    QueryError err;
    std::optional<std::int64_t> baseline;
    if (regular_file_exists(db)) baseline = scalar_query(db, kNewestRowIdSql, &err);

    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<std::string> argv = send_command(recipient, message);
    qv::SpawnOptions opts;
    opts.err_to_out = true;
    qv::RunResult result;
    int code = 127;  // what a shell reports for a program it cannot start
    if (run_outside(argv, opts, &result)) code = result.status.shell_code();
    if (result.timed_out) {
        std::fprintf(stderr, msg::kSendTimedOut, recipient.c_str(), kOutsideTimeoutMs / 1000);
        std::fputs(msg::kSendHint, stderr);
        return 1;
    }
    if (code != 0) {
        std::fprintf(stderr, msg::kSendFailed, recipient.c_str(), code);
        std::fputs(msg::kSendHint, stderr);
        return 1;
    }
    // osascript returns once Messages has the message, not once it is sent.
    const std::string& text = argv.back();
    bool stored =
        baseline && confirmed(db, argv[argv.size() - 2], text, std::max<std::int64_t>(*baseline, 0));
    std::fprintf(stderr, stored ? msg::kSent : msg::kSentUnconfirmed, recipient.c_str());
    return 0;
}

}  // namespace imessage
