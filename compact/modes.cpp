// Session mode (rewrite an agent session's conversation in place) and stream
// mode (file or standard input to file or standard output).
#include <unistd.h>

#include <cstdio>
#include <new>

#include "common/io.hpp"
#include "compact/compact.hpp"
#include "compact/conversation.hpp"
#include "compact/cut.hpp"
#include "compact/files.hpp"
#include "compact/messages.hpp"
#include "compact/snapshot.hpp"

namespace compact {

namespace {

void print_compacting(const Conversation& conv, std::size_t cut) {
    std::size_t kept = conv.count() - cut;
    std::fprintf(stderr, msg::kCompacting, conv.count(), kept, cut, kept);
    if (cut == 0) return;
    // The cut never separates a call from its result; what the conversation
    // itself leaves unpaired is said, and the run goes on.
    for (const std::string& fault : unpaired_calls(conv, cut))
        std::fprintf(stderr, msg::kUnpaired, fault.c_str());
}

// Takes the bytes read from name; false after the invalid-conversation error.
bool take(Conversation& conv, FileText text, const std::string& name) {
    std::string error;
    if (conv.assign(std::move(text), &error)) return true;
    std::fprintf(stderr, msg::kNotAConversation, name.c_str(), error.c_str());
    return false;
}

// Writes the snapshot and prints the audit line when it succeeded; *after
// receives the kept part when the snapshot rendered it.
void audit(const std::string& dir, const Conversation& conv, std::size_t cut, std::string* after) {
    if (auto number = write_snapshot(dir, conv, cut, after)) {
        std::fprintf(stderr, msg::kAudit, *number, *number, dir.c_str());
    }
}

int compact_loaded(const Options& options, Conversation& conv) {
    std::size_t cut = cut_point(conv, options.keep);
    print_compacting(conv, cut);
    std::string out;
    if (options.snapshot_dir && cut > 0) audit(*options.snapshot_dir, conv, cut, &out);
    if (out.empty()) out = render(conv, cut);

    if (options.output) {
        std::string err;
        if (!replace_file(*options.output, out, &err)) {
            std::fprintf(stderr, msg::kCannotOpenForWriting, options.output->c_str());
            return 1;
        }
        return 0;
    }
    if (!qv::write_all(STDOUT_FILENO, out)) {
        std::fprintf(stderr, msg::kCannotWrite, msg::kStdoutName);
        return 1;
    }
    return 0;
}

}  // namespace

int run_session(const Options& options) {
    const std::string& guid = *options.session;
    std::string path = ".quelvane/sessions/" + guid + "/conversation.json";
    Conversation conv;
    {
        auto text = FileText::read_path(path);
        if (!text) {
            std::fprintf(stderr, msg::kCannotLoadSession, guid.c_str());
            return 1;
        }
        if (!take(conv, std::move(*text), path)) return 1;
    }
    std::size_t cut = cut_point(conv, options.keep);
    print_compacting(conv, cut);
    if (cut == 0) {
        std::fputs(msg::kNothingToCompact, stderr);
        return 0;
    }
    std::string dir = options.snapshot_dir.value_or(".quelvane/sessions/" + guid + "/compact");
    std::string out;
    audit(dir, conv, cut, &out);
    if (out.empty()) out = render(conv, cut);

    std::string err;
    if (!replace_file(path, out, &err)) {
        std::fprintf(stderr, msg::kCannotWrite, path.c_str());
        return 1;
    }
    std::fprintf(stderr, msg::kWrote, conv.count() - cut, path.c_str());
    return 0;
}

int run_stream(const Options& options) {
    Conversation conv;
    if (options.input) {
        auto text = FileText::read_path(*options.input);
        if (!text) {
            std::fprintf(stderr, msg::kCannotLoad, options.input->c_str());
            return 1;
        }
        if (!take(conv, std::move(*text), *options.input)) return 1;
    } else {
        StdinError error = StdinError::none;
        auto text = read_stdin_through_temp(STDIN_FILENO, &error);
        if (!text) {
            std::fputs(error == StdinError::cannot_create_temp ? msg::kCannotCreateTemp
                       : error == StdinError::cannot_load      ? msg::kCannotParseStdin
                                                               : msg::kCannotReadStdin,
                       stderr);
            return 1;
        }
        if (!take(conv, std::move(*text), msg::kStdinName)) return 1;
    }
    return compact_loaded(options, conv);
}

}  // namespace compact
