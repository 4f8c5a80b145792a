#include "tmux/launch.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/ansi.hpp"
#include "common/shell_quote.hpp"
#include "common/text.hpp"
#include "tmux/messages.hpp"

namespace tmux {

namespace {

constexpr std::size_t kDistroMax = 127;

bool equals_ignore_case(std::string_view a, const char* b) {
    return a.size() == std::char_traits<char>::length(b) && ::strncasecmp(a.data(), b, a.size()) == 0;
}

LaunchPlan unshare_default(const Settings& s) {
    LaunchPlan p;
    p.distro = qv::cut_field(s.default_distro.empty() ? kDefaultDistro : s.default_distro, kDistroMax);
    // A configured distro is the user's own text for the remote shell.
    p.distro_word = p.distro;
    p.label = p.distro;
    return p;
}

bool is_sha256_hex(std::string_view v) {
    return v.size() == 64 && std::all_of(v.begin(), v.end(),
                                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string lower_hex(std::string_view v) {
    std::string out(v);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

LaunchPlan podman_plan() {
    LaunchPlan p;
    p.podman = true;
    p.label = "podman";
    return p;
}

}  // namespace

std::optional<std::string> mode_argument(const std::vector<std::string>& after) {
    if (after.empty()) return std::nullopt;
    if (after.size() >= 2 && after[0] == "--mode") return after[1];
    if (qv::starts_with(after[0], "-")) return std::nullopt;
    return after[0];
}

LaunchPlan plan_launch(std::optional<std::string_view> mode, const Settings& s) {
    if (mode && !mode->empty()) {
        if (equals_ignore_case(*mode, "podman")) return podman_plan();
        if (equals_ignore_case(*mode, "unshare")) return unshare_default(s);
        LaunchPlan p;
        p.distro = "quelvane-" + qv::cut_field(*mode, 118);
        // Derived from the user's mode word: one literal word remotely.
        p.distro_word = qv::shell_quote(p.distro);
        p.label = p.distro;
        return p;
    }
    if (equals_ignore_case(s.launch_mode, "podman")) return podman_plan();
    return unshare_default(s);
}

std::string window_command(const LaunchPlan& plan, std::string_view project, const Settings& s) {
    // The project folder, the project one literal word for the shell that
    // runs the cd.
    std::string folder = s.remote_base + "/" + qv::shell_quote(project);
    std::string remote;
    if (plan.podman) {
        // Run by bash inside the container. The archive is unpacked and run
        // only when its SHA-256 digest is the configured one (checked to be
        // 64 hexadecimal digits before any session is made).
        std::string script = "curl -L -o /tmp/quelvane.tar.gz " + s.podman_url + " && echo '" +
                             lower_hex(s.podman_sha256) +
                             "  /tmp/quelvane.tar.gz' | sha256sum -c -"
                             " && tar -xzf /tmp/quelvane.tar.gz -C /usr/local/bin --strip-components=1"
                             " && chmod +x /usr/local/bin/quelvane && cd " +
                             folder + " && quelvane";
        // Run by the remote shell; the script is one double-quoted word there.
        remote = "podman run --tls-verify=" + s.podman_tls_verify + " -it --rm -v " + s.podman_volume +
                 " -w " + folder;
        if (!s.podman_extra_args.empty()) remote += " " + s.podman_extra_args;
        remote += " " + s.podman_registry + "/" + s.podman_image + " /bin/bash -c \"" +
                  qv::shell_escape_double(script) + "\"";
    } else {
        // The project is the container's /workspace and working folder.
        remote = "cd " + folder + " && quelvane-unshare --bind \"$PWD\" " + plan.distro_word;
    }
    // Run by the window's shell; the remote command is one single-quoted
    // word there, which ssh hands to the remote shell. When ssh ends the
    // window stays as a local shell, and says so first.
    const char* on = qv::ansi::colour_off() ? "" : "\\033[33m";
    const char* off = qv::ansi::colour_off() ? "" : "\\033[0m";
    return "ssh -t " + s.remote_host + " '" + qv::shell_escape_single(remote) +
           "'; qv_status=$?; printf '\\n" + on +
           "remote session ended (status %s); this is a local shell on %s" + off +
           "\\n' \"$qv_status\" \"$(uname -n)\"; exec bash";
}

CreateResult create_session(const SessionList& sessions, std::string_view project,
                            std::optional<std::string_view> mode, const Settings& s) {
    CreateResult r;
    if (!check_name(project, nullptr)) {
        r.status = CreateStatus::bad_name;
        return r;
    }
    if (find_session(sessions, project)) {
        r.status = CreateStatus::exists;
        return r;
    }
    if (s.remote_host.empty()) {
        r.status = CreateStatus::no_host;
        return r;
    }
    LaunchPlan plan = plan_launch(mode, s);
    r.label = plan.label;
    if (plan.podman) {
        const char* problem = nullptr;
        if (s.podman_registry.empty() || s.podman_url.empty())
            problem = msg::kPodmanConfig;
        else if (s.podman_sha256.empty())
            problem = msg::kPodmanDigestMissing;
        else if (!is_sha256_hex(s.podman_sha256))
            problem = msg::kPodmanDigestInvalid;
        if (problem) {
            std::fputs(problem, stderr);
            std::fflush(stderr);
            r.status = CreateStatus::podman_config;
            return r;
        }
    }
    // tmux runs the window command with its default shell (-c), as the one
    // shell-command argument of new-session.
    std::string id;
    int rc = run_tmux({"new-session", "-d", "-P", "-F", "#{session_id}", "-s", new_session_name_arg(project),
                       window_command(plan, project, s)},
                      &id);
    r.status = rc == 0 ? CreateStatus::created : CreateStatus::failed;
    if (rc == 0) {
        if (!id.empty() && id.back() == '\n') id.pop_back();
        mark_session(id, project);
    }
    return r;
}

}  // namespace tmux
