/*
 * Runs curl, wget and tar as child processes and turns the way each one ended into a plain result
 * for the caller. Most commands are built as shell lines and pass through run_shell, which waits
 * with wait_or_stop, so a stop signal shows up as an empty code rather than a number. Callers test
 * for that empty code before reading it and give up without an error message. Two paths differ:
 * unpack starts its own child when subordinate ids are in use, and remote_size runs curl with no
 * shell.
 */
#include "unshare/download.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/io.hpp"
#include "common/process.hpp"
#include "common/shell_quote.hpp"
#include "common/text.hpp"
#include "unshare/id_map.hpp"
#include "unshare/messages.hpp"
#include "unshare/settings.hpp"
#include "unshare/signals.hpp"

namespace unshare {

using qv::shell_quote;

std::optional<int> run_shell(const std::string& command_line, std::string* out) {
    // The tools' own messages and progress reach the user on standard
    // error: standard output carries only the container's output, the
    // listing and the version.
    qv::SpawnOptions opts;
    opts.out = out ? qv::Stdio::pipe() : qv::Stdio::from_fd(2);
    opts.new_session = true;
    auto child = qv::spawn({"/bin/sh", "-c", command_line}, opts);
    if (!child) return 127;
    // The pipe is read to its end before the wait: a child blocked on a full pipe would never
    // exit.
    if (out) qv::read_all(child->out.get(), out);
    // The raw wait status is folded into one number below: exit 3 stays 3, death by signal 9
    // becomes 137.
    auto raw = wait_or_stop(child->release());
    if (!raw) return std::nullopt;
    return qv::ExitStatus{*raw}.shell_code();
}

bool download(const std::string& url, const std::string& dest) {
    // The HTTP status comes on standard output; progress and curl's own
    // error on standard error.
    std::string curl =
        "curl -fSL --progress-bar -w '%{http_code}' -o " + shell_quote(dest) + " " + shell_quote(url);
    debug(msg::kDownloadCmd, curl.c_str());
    std::string http;
    // Because of -f, an HTTP error makes curl fail while -w still prints the status: a 404 gives
    // exit code 22 with "404" in http.
    auto code = run_shell(curl, &http);
    if (!code) return false;
    if (*code == 0) return true;
    std::string why;
    // The shell answers 127 for a command it cannot find, so wget is tried only when curl is
    // absent, not after a failed transfer.
    if (*code == 127) {
        std::string wget =
            "wget -q --show-progress -O " + shell_quote(dest) + " " + shell_quote(url) + " 2>&1";
        code = run_shell(wget);
        if (!code) return false;
        if (*code == 0) return true;
        if (*code == 127) {
            report("%s", msg::kNoDownloader);
            if (settings().base_url_is_default) report(msg::kBaseUrlUnset, settings().base_url.c_str());
            return false;
        }
        why = qv::strprintf("wget exit %d", *code);
    } else if (http.size() == 3 && http != "000") {
        // Curl prints 000 when no response came, as with an unresolved host name; its exit code
        // then says more.
        why = "HTTP " + http;
    } else {
        why = qv::strprintf("curl exit %d", *code);
    }
    report(msg::kDownloadError, url.c_str(), why.c_str());
    if (settings().base_url_is_default) report(msg::kBaseUrlUnset, settings().base_url.c_str());
    return false;
}

bool fetch_quiet(const std::string& url, const std::string& dest) {
    // Here wget follows any curl failure, so a missing file is asked for twice where both tools
    // exist; the last tool run decides the result.
    std::string cmd = "curl -fsSL -o " + shell_quote(dest) + " " + shell_quote(url) +
                      " 2>/dev/null || wget -q -O " + shell_quote(dest) + " " + shell_quote(url) +
                      " 2>/dev/null";
    auto code = run_shell(cmd);
    return code && *code == 0;
}

bool fetch_optional(const std::string& url, const std::string& dest) {
    std::string curl = "curl -fsSL -o " + shell_quote(dest) + " " + shell_quote(url) + " 2>/dev/null";
    auto code = run_shell(curl);
    if (code && *code == 127) code = run_shell("wget -q -O " + shell_quote(dest) + " " + shell_quote(url) + " 2>/dev/null");
    return code && *code == 0;
}

bool unpack(const std::string& archive, const std::string& dest) {
    // Members are anchored at the archive's top, so only its own dev/ is
    // skipped, whether the names carry a leading "./" or not.
    std::string cmd = "tar xf " + shell_quote(archive) + " -C " + shell_quote(dest) +
                      " --numeric-owner --anchored --exclude='./dev/*' --exclude='dev/*' 2>&1";
    debug(msg::kExtractCmd, cmd.c_str());
    std::optional<int> code;
    const IdMapping& ids = caller_id_mapping();
    if (ids.kind == IdMapping::Kind::subordinate) {
        std::string err;
        // This child bypasses run_shell, so it points standard output at standard error itself;
        // execl returns only on failure, hence the 127.
        pid_t pid = start_in_user_namespace(
            ids,
            [&cmd] {
                ::dup2(2, 1);
                ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
                return 127;
            },
            &err);
        if (pid < 0) {
            report(msg::kUserNsFailed, err.c_str());
            return false;
        }
        auto raw = wait_or_stop(pid);
        if (raw) code = qv::ExitStatus{*raw}.shell_code();
    } else {
        code = run_shell(cmd);
    }
    // Both branches meet here; whatever tar had already written stays in dest.
    if (!code) return false;
    if (*code != 0) {
        report(msg::kTarFailed, *code);
        return false;
    }
    return true;
}

std::optional<long long> remote_size(const std::string& url) {
    // The headers of a HEAD request; the first Content-Length line counts,
    // its second blank-separated field read as a leading decimal number.
    qv::SpawnOptions opts;
    opts.in = qv::Stdio::null();
    opts.out = qv::Stdio::pipe();
    opts.err = qv::Stdio::null();
    qv::RunResult r;
    if (!qv::run({"curl", "-sI", url}, opts, {}, &r)) return std::nullopt;
    for (const std::string& line : qv::split(r.out, '\n')) {
        if (line.size() < 14 || strncasecmp(line.c_str(), "Content-Length", 14) != 0) continue;
        // awk '{print $2}': fields are separated by blanks and tabs.
        std::size_t i = 0;
        auto skip_blanks = [&] {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        };
        // With "Content-Length: 512\r" this first call moves nothing, the loop stops at index 15,
        // the next call reaches 16, and field becomes "512" without the carriage return.
        skip_blanks();
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        skip_blanks();
        std::string field;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') {
            if (line[i] != '\r') field += line[i];
            ++i;
        }
        field = qv::cut_field(field, 127);
        return qv::leading_int(field);
    }
    return std::nullopt;
}

}  // namespace unshare
