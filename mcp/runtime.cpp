#include "mcp/runtime.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/io.hpp"
#include "common/process.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "mcp/config.hpp"
#include "mcp/messages.hpp"
#include "mcp/shell.hpp"

namespace mcp {

namespace {

bool is_regular_file(const std::string& path) {
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Downloads the address into a temporary file beside the final path and
// renames it into place only when curl succeeded (and the digest matches), so
// an interrupted or refused transfer never leaves a broken mcp-cli that later
// runs would take as installed.
bool download(const std::string& dir, const std::string& path, const std::string& url, const Diag& diag) {
    std::fprintf(diag.out, msg::kDownloading, msg::kDim, msg::kReset);
    diag.info(msg::kDownloadingFrom, url.c_str());
    qv::TempFile part(dir, ".mcp-cli.download-");
    std::string target = part.valid() ? part.path() : path;
    std::string cmd = "curl -fsSL -o ";
    cmd += dquote(target);
    cmd += ' ';
    cmd += dquote(url);
    cmd += " 2>&1";
    ShellResult r = run_shell(cmd, RunPolicy{}, diag);
    if (r.status != 0) {
        std::string out = r.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        diag.error(msg::kDownloadFailed, out.empty() ? msg::kDownloadUnknown : out.c_str());
        if (!part.valid()) ::unlink(path.c_str());
        return false;
    }
    // ensure_runtime only downloads with a digest to check against. The
    // digest is taken from the file's contents, so no file name (which a
    // home folder's backslash or line feed would make another program
    // escape) comes into it.
    std::string want = lower(std::getenv("MCP_CLI_SHA256"));
    std::string digest, err;
    if (!qv::file_sha256(target, &digest, &err)) {
        diag.error(msg::kChecksumFailed, err.c_str());
        return false;
    }
    if (digest != want) {
        diag.error(msg::kChecksumMismatch, want.c_str(), digest.c_str());
        return false;
    }
    if (::chmod(target.c_str(), 0755) != 0 || (part.valid() && !part.commit_to(path))) {
        diag.error(msg::kDownloadFailed, std::strerror(errno));
        return false;
    }
    std::fprintf(diag.out, msg::kInstalled, msg::kGreen, path.c_str(), msg::kReset);
    return true;
}

}  // namespace

std::string runtime_bin_dir() { return qv::cut_field(state_home() + "/.quelvane/bin", 447); }

std::string runtime_cli_path() { return qv::cut_field(runtime_bin_dir() + "/mcp-cli", kPathMax); }

bool ensure_runtime(std::string* cli, const Diag& diag) {
    if (is_regular_file(*cli)) return true;
    std::string dir = runtime_bin_dir();
    // With its parent, so a home without ".quelvane" yet works too; a
    // failure shows up below.
    qv::make_dirs(dir, 0755);
    std::string path = runtime_cli_path();
    if (is_regular_file(path)) {
        diag.info(msg::kCliFound, path.c_str());
        *cli = path;
        return true;
    }
    // One the user installed is taken before anything is downloaded.
    if (auto on_path = qv::find_program("mcp-cli")) {
        diag.info(msg::kCliFound, on_path->c_str());
        *cli = *on_path;
        return true;
    }
    const char* url = std::getenv("MCP_CLI_URL");
    bool ok = false;
    const char* sha = std::getenv("MCP_CLI_SHA256");
    // A program fetched from the network runs with the user's rights, so it
    // is installed only when it matches the digest the user configured.
    if (!url || !*url) diag.error("%s", msg::kCliUrlMissing);
    else if (!sha || !*sha) diag.error("%s", msg::kChecksumMissing);
    else ok = download(dir, path, qv::cut_field(url, kUrlMax), diag);
    if (!ok) {
        cli->clear();
        diag.error(msg::kCliUnavailable, path.c_str());
        return false;
    }
    *cli = path;
    return true;
}

}  // namespace mcp
