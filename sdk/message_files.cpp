/*
 * Turns the contents of a session directory into ordered, printable messages. Names are parsed
 * during the listing, while contents are read later by path, so the caller decides when each file
 * is opened. The only state between listings is the lower bound the caller passes in, normally the
 * highest number it has handled. Rendering only builds strings, and a separate step writes them to
 * the two streams.
 */
#include "sdk/message_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/fd.hpp"
#include "common/text.hpp"
#include "sdk/messages.hpp"

namespace sdk {

bool parse_message_name(std::string_view name, std::int32_t* number, std::string* kind) {
    constexpr std::string_view kPrefix = "msg_";
    if (name.substr(0, kPrefix.size()) != kPrefix) return false;
    std::string_view rest = name.substr(kPrefix.size());
    std::size_t sep = rest.find('_');
    if (sep == std::string_view::npos || sep == 0) return false;
    std::size_t end = 0;
    std::optional<long long> n = qv::scan_digits(rest, &end);
    // The digits must run right up to the separator: in "5x_assistant" they stop at index 1 while
    // sep is 2. The range is checked before the cast below, so 2147483648 is refused instead of
    // wrapping.
    if (!n || end != sep || *n < 1 || *n > INT32_MAX) return false;
    std::string_view k = rest.substr(sep + 1);
    if (std::size_t dot = k.rfind('.'); dot != std::string_view::npos) k = k.substr(0, dot);
    *number = static_cast<std::int32_t>(*n);
    *kind = qv::cut_field(k, kKindMax);
    return true;
}

bool collect_messages(const std::string& dir, std::int32_t above, std::vector<MessageEntry>* out) {
    qv::UniqueDir d(::opendir(dir.c_str()));
    if (!d) return false;
    out->clear();
    // Every new file of the pass is taken, however many arrived at once:
    // leaving some for later would let a higher number printed now hide them
    // for good.
    while (dirent* e = ::readdir(d.get())) {
        MessageEntry m;
        if (!parse_message_name(e->d_name, &m.number, &m.kind) || m.number <= above) continue;
        m.path = dir + "/" + e->d_name;
        out->push_back(std::move(m));
    }
    // readdir gives no useful order, and the sort must be stable to keep files of equal number as
    // they were listed.
    std::stable_sort(out->begin(), out->end(),
                     [](const MessageEntry& a, const MessageEntry& b) { return a.number < b.number; });
    return true;
}

std::optional<std::string> read_message(const std::string& path) {
    // With O_NONBLOCK a FIFO without a writer opens at once, and the check on the open descriptor
    // then rejects it. Testing the descriptor, not the path, ties the answer to the file being
    // read.
    qv::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;  // the file shrank meanwhile
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

Rendered render_message(std::string_view kind, std::string_view text) {
    Rendered r;
    if (text.empty()) return r;
    auto coloured = [&](const char* colour, const char* mark, std::string_view body, const char* cut) {
        r.err += colour;
        r.err += mark;
        r.err += body;
        r.err += cut;
        r.err += qv::ansi::kReset;
        r.err += '\n';
    };
    if (kind == "assistant") {
        r.out.reserve(text.size() + 1);
        r.out += text;
        r.out += '\n';
    } else if (kind == "tool_call") {
        coloured(msg::kToolCallColour, msg::kToolCallMark, text, "");
    } else if (kind == "tool_result") {
        if (text.size() <= msg::kToolResultMax)
            coloured(msg::kToolResultColour, msg::kToolResultMark, text, "");
        else
            coloured(msg::kToolResultColour, msg::kToolResultMark, text.substr(0, msg::kToolResultMax),
                     msg::kToolResultCut);
    } else if (kind == "error") {
        coloured(msg::kErrorColour, msg::kErrorMark, text, "");
    }
    // An unknown kind arrives here with both strings empty, so printing it writes nothing.
    return r;
}

void print_rendered(const Rendered& r) {
    // The flush matters on a pipe, where stdout is normally fully buffered and messages would be
    // held back.
    if (!r.out.empty()) {
        std::fwrite(r.out.data(), 1, r.out.size(), stdout);
        std::fflush(stdout);
    }
    if (!r.err.empty()) {
        std::fwrite(r.err.data(), 1, r.err.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace sdk
