/*
 * Lists the projects on the remote host by running one ls there and splitting what it prints.
 * read_projects clears the old result, then either parses the output into names or stores a reason
 * in error, so the two are not both filled.
 */
#include "tmux/remote.hpp"

#include "common/text.hpp"
#include "tmux/messages.hpp"
#include "tmux/ssh.hpp"

namespace tmux {

std::string project_list_command(const Settings& s) {
    return "ls -1 " + s.remote_base;
}

std::vector<std::string> parse_project_listing(const std::string& output) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < output.size() && names.size() < kMaxProjects) {
        std::size_t nl = output.find('\n', pos);
        std::size_t end = nl == std::string::npos ? output.size() : nl;
        std::string_view line = std::string_view(output).substr(pos, end - pos);
        pos = end + 1;
        // Skipped before the push, so hidden names do not use up the kMaxProjects limit.
        if (qv::starts_with(line, ".")) continue;
        names.push_back(qv::cut_field(line, kProjectNameMax));
    }
    return names;
}

bool read_projects(const Settings& s, ProjectList* list, bool detached) {
    list->names.clear();
    list->error.clear();
    if (s.remote_host.empty()) {
        // A missing host counts as a finished reading with a reason, not as a command that failed
        // to start.
        list->error = msg::kNoRemoteHostReason;
        list->loaded = true;
        return true;
    }
    RemoteResult r = run_remote(s, project_list_command(s), detached);
    // The names and error were already cleared, so the caller is left with an empty list.
    if (!r.started) return false;
    if (r.ok()) {
        list->names = parse_project_listing(r.out);
    } else {
        list->error =
            r.last_error.empty() ? qv::strprintf("ssh exited with status %d", r.status) : r.last_error;
    }
    list->loaded = true;
    return true;
}

}  // namespace tmux
