/*
 * Wraps the operating system for the rest of the library: the program's directory, a cached
 * temporary directory, small file calls, base64, types by file extension and the shrinking of
 * large images. Failures come back as -1, false or an empty optional, and reading and resizing add
 * details as debug log lines. The directory search takes its inputs as a parameter, which
 * qv_exe_dir fills from the real process. Resizing builds on the temporary directory and the
 * process id and gives back the original path when no tool succeeds.
 */
#include "libqvutil/qv_platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "common/fd.hpp"
#include "common/io.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "libqvutil/qv_internal.hpp"
#include "libqvutil/qv_log.hpp"

namespace {

// These limits count bytes without a terminating NUL; buffers sized from them add one.
constexpr std::size_t kTempDirMax = 511;
constexpr std::size_t kCmdlineMax = 511;
constexpr std::size_t kPathEnvMax = 4095;
constexpr std::size_t kCandidateMax = 1023;
constexpr long kReadFileMax = 104857600;  // 100 MiB
constexpr long kResizeThreshold = 512000;

// An empty string means not read yet: qv_temp_dir fills it on the next call, and
// reset_temp_dir_cache only has to clear it.
std::string& temp_dir_cache() {
    static std::string cache;
    return cache;
}

// Copies p into buf (cut to size - 1 bytes) and drops everything from its
// last '/' on, leaving the directory.
void put_dir(std::string_view p, char* buf, std::size_t size) {
    // size must be at least 1, or size - 1 would wrap around; exe_dir_search checks this before
    // any call.
    std::size_t n = std::min(p.size(), size - 1);
    std::memcpy(buf, p.data(), n);
    buf[n] = '\0';
    if (char* slash = std::strrchr(buf, '/')) *slash = '\0';
}

std::string candidate(std::string_view dir, std::string_view name) {
    std::string c(dir);
    c += '/';
    c += name;
    return qv::cut_field(c, kCandidateMax);
}

bool is_executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

// Non-empty entries of PATH (cut to its field size).
std::vector<std::string> path_entries(const std::string& path) {
    std::vector<std::string> out;
    for (auto& e : qv::split(qv::cut_field(path, kPathEnvMax), ':')) {
        // POSIX reads an empty entry as the current folder; here it is skipped, so
        // "/bin::/usr/bin" yields just the two named folders.
        if (!e.empty()) out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

namespace qvutil {

void reset_temp_dir_cache() {
    temp_dir_cache().clear();
}

// Tries its sources in order and returns 0 at the first hit: the link to the running executable,
// then the first string of the command line (taken as it is when absolute, otherwise looked up on
// PATH), and last a PATH folder that holds the agent. When all fail, buf gets "." as far as it
// fits and the result is -1, so the text and the result must be read together. A null buf or a
// size of 0 gives -1 with nothing written.
int exe_dir_search(const ExeDirSources& src, char* buf, std::size_t size) {
    if (!buf || size == 0) return -1;

    // A buffer of one byte has room for the terminator only, so there is no space to read the link
    // into.
    if (size > 1) {
        ssize_t n = ::readlink(src.exe_link.c_str(), buf, size - 1);
        if (n >= 1) {
            // readlink writes no terminator; passing size - 1 above kept a byte free for it.
            buf[n] = '\0';
            if (char* slash = std::strrchr(buf, '/')) *slash = '\0';
            return 0;
        }
    }

    std::string name;
    if (qv::UniqueFd fd{::open(src.cmdline.c_str(), O_RDONLY | O_CLOEXEC)}) {
        // Zeroed and one byte longer than the read, so the text is terminated even when the read
        // fills its limit.
        char raw[kCmdlineMax + 1] = {};
        ssize_t n = ::read(fd.get(), raw, kCmdlineMax);
        if (n > 0) name = raw;  // the first NUL-terminated string
    }
    if (!name.empty()) {
        if (name[0] == '/') {
            put_dir(name, buf, size);
            return 0;
        }
        if (src.path) {
            for (const auto& entry : path_entries(*src.path)) {
                // A name "tool" with PATH "/a:/b" is tested as "/a/tool", then "/b/tool"; the
                // first executable one decides.
                std::string c = candidate(entry, name);
                if (is_executable(c)) {
                    put_dir(c, buf, size);
                    return 0;
                }
            }
        }
    }

    // Last resort: the folder on PATH where the agent program lives next to
    // its configuration file.
    if (src.path) {
        // The program name is the outer loop, so "quelvane" in the last folder wins over
        // "quelvane-agent" in the first.
        for (const char* agent : {"quelvane", "quelvane-agent"}) {
            for (const auto& entry : path_entries(*src.path)) {
                std::string c = candidate(entry, agent);
                if (is_executable(c) && ::access(candidate(entry, "quelvane-env.txt").c_str(), R_OK) == 0) {
                    put_dir(c, buf, size);
                    return 0;
                }
            }
        }
    }

    std::snprintf(buf, size, "%s", ".");
    return -1;
}

}  // namespace qvutil

std::string qv_temp_dir() {
    std::string& cache = temp_dir_cache();
    if (cache.empty()) cache = qv::cut_field(qv::temp_dir(), kTempDirMax);
    return cache;
}

int qv_exe_dir(char* buf, std::size_t size) {
    qvutil::ExeDirSources src;
    // getenv returns null for an unset variable; path then stays without a value and the search
    // skips both steps that need it.
    if (const char* path = std::getenv("PATH")) src.path = path;
    return qvutil::exe_dir_search(src, buf, size);
}

std::optional<std::string> qv_exe_dir() {
    char buf[512];
    // The "." that a failed search leaves in buf is dropped here; callers of this form get no
    // value instead.
    if (qv_exe_dir(buf, sizeof buf) != 0) return std::nullopt;
    return std::string(buf);
}

int qv_make_dir(const std::string& path) {
    if (path.empty()) return -1;
    // EEXIST counts as success, so the call can be repeated. Only the last component is created; a
    // missing parent gives -1.
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return 0;
    return -1;
}

bool qv_file_exists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a dangling link counts as missing, while a folder counts as existing.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

void qv_sleep_ms(unsigned ms) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    // The split keeps tv_nsec below one second, as nanosleep requires: 1500 ms become 1 s and
    // 500000000 ns.
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    ::nanosleep(&ts, nullptr);
}

int qv_process_id() {
    return static_cast<int>(::getpid());
}

int qv_remove_file(const std::string& path) {
    if (path.empty()) return -1;
    return ::unlink(path.c_str()) == 0 ? 0 : -1;
}

std::optional<std::string> qv_base64_encode(const void* data, std::size_t len) {
    // Empty input gives no value, not an empty string, so callers must treat the two alike or test
    // the length first.
    if (!data || len == 0) return std::nullopt;
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = static_cast<const unsigned char*>(data);
    std::string out;
    // Every started group of three bytes yields four characters: 4 bytes reserve 4 * (6 / 3) = 8.
    out.reserve(4 * ((len + 2) / 3));
    for (std::size_t i = 0; i < len; i += 3) {
        // Three bytes fill 24 bits, which are read six at a time from the top; missing bytes stay
        // zero and show as '='. "Hi" gives v = 0x486900, the indexes 18, 6 and 36, and the text
        // "SGk=".
        unsigned v = static_cast<unsigned>(in[i]) << 16;
        if (i + 1 < len) v |= static_cast<unsigned>(in[i + 1]) << 8;
        if (i + 2 < len) v |= in[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < len ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < len ? alphabet[v & 63] : '=';
    }
    return out;
}

std::optional<std::string> qv_base64_encode(std::string_view bytes) {
    return qv_base64_encode(bytes.data(), bytes.size());
}

std::optional<std::string> qv_read_file(const std::string& path) {
    if (path.empty()) {
        QV_LOG_DEBUG("qv_read_file: NULL path or out_size");
        return std::nullopt;
    }
    QV_LOG_DEBUG("qv_read_file: opening '%s'", path.c_str());
    qv::UniqueFile f(std::fopen(path.c_str(), "rbe"));
    if (!f) {
        QV_LOG_DEBUG("qv_read_file: fopen failed for '%s' (errno=%d)", path.c_str(), errno);
        return std::nullopt;
    }
    // Stays -1 when the seek fails, so the range check below rejects that case together with empty
    // files.
    long size = -1;
    if (std::fseek(f.get(), 0, SEEK_END) == 0) size = std::ftell(f.get());
    // Without going back to the start, the read below would begin at the end and get nothing.
    std::fseek(f.get(), 0, SEEK_SET);
    QV_LOG_DEBUG("qv_read_file: file size = %ld bytes", size);
    if (size < 1 || size > kReadFileMax) {
        QV_LOG_DEBUG("qv_read_file: invalid size %ld (must be 1 to 100MB)", size);
        return std::nullopt;
    }
    std::string data;
    // A size within the limit can still exceed the memory at hand; this turns the exception into
    // the same empty result as other failures.
    try {
        data.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        QV_LOG_DEBUG("qv_read_file: malloc failed for %ld bytes", size);
        return std::nullopt;
    }
    std::size_t got = std::fread(data.data(), 1, data.size(), f.get());
    // A file that shrank after its size was taken comes up short and is refused whole, so callers
    // never get partial data.
    if (got != data.size()) {
        QV_LOG_DEBUG("qv_read_file: fread returned %zu, expected %ld", got, size);
        return std::nullopt;
    }
    QV_LOG_DEBUG("qv_read_file: successfully read %zu bytes from '%s'", got, path.c_str());
    return data;
}

namespace {

// The text after the last '.', or none when the name has no '.'.
std::optional<std::string> lower_extension(std::string_view name) {
    // The last dot counts: "a.tar.gz" gives "gz", and "name." gives an empty extension that
    // matches no known type.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) {
        // Folds ASCII letters only and ignores the locale, so "PNG" and "png" find the same entry.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

}  // namespace

const char* qv_mime_type(std::string_view name) {
    static constexpr struct {
        const char* ext;
        const char* type;
    } types[] = {
        {"png", "image/png"},    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},    {"webp", "image/webp"},       {"txt", "text/plain"},
        {"md", "text/markdown"}, {"json", "application/json"}, {"c", "text/x-c"},
        {"h", "text/x-c"},       {"py", "text/x-python"},      {"js", "text/javascript"},
        {"html", "text/html"},   {"css", "text/css"},          {"pdf", "application/pdf"},
    };
    if (auto ext = lower_extension(name)) {
        for (const auto& t : types) {
            if (*ext == t.ext) return t.type;
        }
    }
    return "application/octet-stream";
}

bool qv_is_image(std::string_view name) {
    auto ext = lower_extension(name);
    if (!ext) return false;
    // Keep this list in step with the "image/" rows in qv_mime_type; a type added only there is
    // not an image here.
    for (const char* e : {"png", "jpg", "jpeg", "gif", "webp"}) {
        if (*ext == e) return true;
    }
    return false;
}

namespace {

// A path handed to a tool as one argument: a relative path gets "./" in front
// so that a leading '-' is not read as an option and a "name:" prefix is not
// read as a protocol or coder.
std::string tool_path(const std::string& path) {
    if (path.starts_with('/')) return path;
    std::string p = "./";
    p += path;
    return p;
}

long file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

// Runs one tool that writes into a fresh temporary file beside the final
// output and, when it succeeded and wrote something, renames that over the
// output. The tool never opens a guessable name, so nothing planted at the
// output path is followed or overwritten through a link. Returns the new size
// or -1.
long run_resize_tool(const char* tool, const std::vector<std::string>& head, const std::string& output) {
    qv::TempFile tmp(qv_temp_dir(), qv::strprintf("qv_resized_%d.", qv_process_id()), ".jpg");
    if (!tmp.valid()) return -1;
    // The tool opens the file by its name, so the descriptor is not needed while it runs.
    tmp.close_fd();
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), head.begin(), head.end());
    // Both tools take the output path as the last argument, after all options.
    argv.push_back(tmp.path());

    qv::SpawnOptions opts;
    opts.in = qv::Stdio::null();
    opts.err = qv::Stdio::null();
    qv::RunResult result;
    if (!qv::run(argv, opts, {}, &result)) return -1;  // not installed
    if (!result.status.exited() || result.status.code() != 0) return -1;
    long size = file_size(tmp.path());
    // A tool can exit with 0 and still leave the file empty; that and a failed stat (-1) both
    // count as no result.
    if (size <= 0) return -1;
    // Reached only after the checks above, so a failed attempt leaves an earlier output as it was.
    if (!tmp.commit_to(output)) return -1;
    return size;
}

}  // namespace

// Returns the path to use: the input itself when it is small or no tool works, otherwise the
// output file. No value means a bad argument or a file that cannot be opened. The output name
// depends only on the temporary directory and the process id, so the next successful resize in
// this process replaces it; use or copy the result before then. With target_px 1000, ffmpeg turns
// 4000x3000 into 1000x750.
std::optional<std::string> qv_resize_image(const std::string& path, int target_px) {
    if (path.empty() || target_px <= 0) return std::nullopt;
    long size = -1;
    {
        qv::UniqueFile f(std::fopen(path.c_str(), "rbe"));
        if (!f) return std::nullopt;
        if (std::fseek(f.get(), 0, SEEK_END) == 0) size = std::ftell(f.get());
    }
    // An unknown size (-1) also ends here and keeps the original; a file of exactly the threshold
    // goes on to the tools.
    if (size < kResizeThreshold) {
        QV_LOG_DEBUG("qv_resize_image: file small (%ld bytes), no resize needed", size);
        return path;
    }
    QV_LOG_DEBUG("qv_resize_image: file large (%ld bytes), attempting resize to %dpx", size, target_px);

    std::string output = qv::strprintf("%s%cqv_resized_%d.jpg", qv_temp_dir().c_str(), '/', qv_process_id());
    std::string input = tool_path(path);

    // The longer side becomes target_px, the other follows the aspect ratio.
    std::string scale =
        qv::strprintf("scale='if(gt(iw,ih),%d,-1)':'if(gt(iw,ih),-1,%d)'", target_px, target_px);
    // -update 1: the output name is one file, never an image-sequence pattern.
    long new_size =
        run_resize_tool("ffmpeg", {"-y", "-i", input, "-vf", scale, "-q:v", "2", "-update", "1"}, output);
    if (new_size > 0) {
        QV_LOG_DEBUG("qv_resize_image: ffmpeg success, new size %ld bytes", new_size);
        return output;
    }

    // The '>' makes convert shrink only, so an image that already fits the square keeps its
    // dimensions.
    std::string geometry = qv::strprintf("%dx%d>", target_px, target_px);
    new_size = run_resize_tool("convert", {input, "-resize", geometry, "-quality", "85"}, output);
    if (new_size > 0) {
        QV_LOG_DEBUG("qv_resize_image: convert success, new size %ld bytes", new_size);
        return output;
    }

    QV_LOG_DEBUG("qv_resize_image: no resize tool available, using original");
    return path;
}
