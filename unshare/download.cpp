#include "unshare/download.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/process.hpp"
#include "common/shell_quote.hpp"
#include "common/text.hpp"
#include "unshare/messages.hpp"
#include "unshare/settings.hpp"

namespace unshare {

using qv::shell_quote;

int run_shell(const std::string& command_line) {
    // The tools' own messages and progress (their "2>&1") reach the user on
    // standard error: standard output carries only the container's output,
    // the listing and the version.
    qv::SpawnOptions opts;
    opts.out = qv::Stdio::from_fd(2);
    auto child = qv::spawn({"/bin/sh", "-c", command_line}, opts);
    if (!child) return 127;
    return child->wait().shell_code();
}

bool download(const std::string& url, const std::string& dest) {
    std::string curl = "curl -fSL --progress-bar -o " + shell_quote(dest) + " " + shell_quote(url) + " 2>&1";
    debug(msg::kDownloadCmd, curl.c_str());
    if (run_shell(curl) == 0) return true;
    std::string wget = "wget -q --show-progress -O " + shell_quote(dest) + " " + shell_quote(url) + " 2>&1";
    if (run_shell(wget) == 0) return true;
    // wget -O leaves an empty file and an interrupted curl a partial one;
    // either would pass for a cached image on the next run.
    ::unlink(dest.c_str());
    report("%s", msg::kNoDownloader);
    return false;
}

bool fetch_quiet(const std::string& url, const std::string& dest) {
    std::string cmd = "curl -fsSL -o " + shell_quote(dest) + " " + shell_quote(url) + " 2>/dev/null || wget -q -O " +
                      shell_quote(dest) + " " + shell_quote(url) + " 2>/dev/null";
    return run_shell(cmd) == 0;
}

bool unpack(const std::string& archive, const std::string& dest) {
    mkdir_p(dest);
    // Members are anchored at the archive's top, so only its own dev/ is
    // skipped, whether the names carry a leading "./" or not.
    std::string cmd = "tar xf " + shell_quote(archive) + " -C " + shell_quote(dest) +
                      " --anchored --exclude='./dev/*' --exclude='dev/*' 2>&1";
    debug(msg::kExtractCmd, cmd.c_str());
    int code = run_shell(cmd);
    if (code != 0) {
        report(msg::kTarFailed, code);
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
        skip_blanks();
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        skip_blanks();
        std::string field;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') {
            if (line[i] != '\r') field += line[i];
            ++i;
        }
        field = qv::cut_field(field, 127);
        long long n = std::strtoll(field.c_str(), nullptr, 10);
        return n;
    }
    return std::nullopt;
}

}  // namespace unshare
