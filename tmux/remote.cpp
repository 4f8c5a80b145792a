#include "tmux/remote.hpp"

#include "common/process.hpp"
#include "common/shell_quote.hpp"
#include "common/text.hpp"

namespace tmux {

std::string project_list_command(const Settings& s) {
    // TMUX_REMOTE_HOST holds options and the destination as the user writes
    // them, so this one runs through the local shell.
    return "ssh " + s.remote_host + " '" + qv::shell_escape_single("ls -1 " + s.remote_base) + "'";
}

std::vector<std::string> parse_project_listing(const std::string& output) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < output.size() && names.size() < kMaxProjects) {
        std::size_t nl = output.find('\n', pos);
        std::size_t end = nl == std::string::npos ? output.size() : nl;
        std::string_view line = std::string_view(output).substr(pos, end - pos);
        pos = end + 1;
        if (qv::starts_with(line, ".")) continue;
        names.push_back(qv::cut_field(line, kProjectNameMax));
    }
    return names;
}

bool read_projects(const Settings& s, ProjectList* list) {
    list->names.clear();
    qv::SpawnOptions opts;
    // ssh must not read the user's terminal (the dashboard owns it).
    opts.in = qv::Stdio::null();
    opts.out = qv::Stdio::pipe();
    opts.err = qv::Stdio::null();
    qv::RunResult r;
    if (!qv::run({"/bin/sh", "-c", project_list_command(s)}, opts, {}, &r)) return false;
    list->names = parse_project_listing(r.out);
    list->loaded = true;
    return true;
}

}  // namespace tmux
