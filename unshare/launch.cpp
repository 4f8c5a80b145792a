// The end of the container's first process: its fixed environment, its
// working directory and what it becomes.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fd.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "unshare/container.hpp"
#include "unshare/messages.hpp"
#include "unshare/settings.hpp"

namespace unshare {

namespace {

constexpr const char* kEntrypoint = "/usr/local/bin/quelvane-entrypoint";
constexpr const char* kGuiEntrypoint = "/entrypoint-gui.sh";
constexpr const char* kPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool executable(const char* path) {
    return ::access(path, X_OK) == 0;
}

// The first port from 5901 to 6000 that binds on all interfaces, else 5901.
int choose_vnc_port() {
    for (int port = 5901; port <= 6000; ++port) {
        qv::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!s) continue;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return port;
    }
    return 5901;
}

}  // namespace

std::optional<std::vector<std::string>> plain_command_words(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    for (char c : command) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            continue;
        }
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string_view("/._+,:@%=-").find(c) != std::string_view::npos;
        if (!plain) return std::nullopt;
        word += c;
    }
    if (!word.empty()) words.push_back(std::move(word));
    // A path (no built-in, keyword or PATH lookup) that is not an assignment.
    if (words.empty() || words[0].find('/') == std::string::npos || words[0].find('=') != std::string::npos)
        return std::nullopt;
    return words;
}

std::vector<ExecChoice> exec_plan(const ExecSituation& s) {
    std::vector<ExecChoice> plan;
    if (!s.words.empty()) {
        // Several words: an argument vector, no shell, as container runtimes
        // run a command; an entrypoint gets the words as its arguments.
        auto with = [&s](const char* program, const char* name) {
            ExecChoice c{program, {name}};
            c.argv.insert(c.argv.end(), s.words.begin(), s.words.end());
            return c;
        };
        if (s.gui) plan.push_back(with(kGuiEntrypoint, "entrypoint-gui.sh"));
        if (s.entrypoint) plan.push_back(with(kEntrypoint, "quelvane-entrypoint"));
        plan.push_back({s.words[0], s.words});
        return plan;
    }
    bool has_command = s.command && !s.command->empty();
    if (s.gui) {
        if (has_command)
            plan.push_back({kGuiEntrypoint, {"entrypoint-gui.sh", "/bin/sh", "-c", *s.command}});
        else
            plan.push_back({kGuiEntrypoint, {"entrypoint-gui.sh"}});
    }
    if (has_command) {
        if (s.entrypoint) plan.push_back({kEntrypoint, {"quelvane-entrypoint", "/bin/sh", "-c", *s.command}});
        // A program path with plain words is what the shell would execute
        // itself: executed directly, the shell's start is saved. When that
        // fails (a script without "#!", a missing program) the shell runs
        // the string and gives its own answer.
        if (auto words = plain_command_words(*s.command)) plan.push_back({(*words)[0], *words});
        plan.push_back({"/bin/sh", {"sh", "-c", *s.command}});
    } else if (s.entrypoint) {
        plan.push_back({kEntrypoint, {"quelvane-entrypoint", s.bash ? "/bin/bash" : "/bin/sh", "-l"}});
    } else if (s.bash) {
        plan.push_back({"/bin/bash", {"bash", "-l"}});
    } else {
        plan.push_back({"/bin/sh", {"sh", "-l"}});
    }
    return plan;
}

std::string random_uuid() {
    qv::UuidBytes b{};
    if (!qv::random_bytes(b.data(), b.size())) {
        // Without the kernel's random device: a generator seeded with the
        // time and the process.
        auto state = static_cast<uint32_t>(::time(nullptr) ^ ::getpid());
        for (unsigned char& byte : b) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<unsigned char>((state >> 16) & 0xFF);
        }
    }
    return qv::uuid_v4_text(b);
}

int exec_in_container(const ContainerConfig& cfg) {
    const char* host_term = std::getenv("TERM");
    std::vector<std::string> env = {
        std::string("PATH=") + kPath,
        "HOME=/root",
        "TERM=" + (host_term ? qv::cut_field(host_term, 63) : std::string("xterm-256color")),
        "LANG=C.UTF-8",
        "container=quelvane-unshare",
    };

    const char* cwd = "/";
    if (cfg.bind_dir && !cfg.bind_dir->empty()) {
        if (::chdir("/workspace") == 0) cwd = "/workspace";
    } else if (::chdir("/root") == 0) {
        cwd = "/root";
    } else {
        [[maybe_unused]] int r = ::chdir("/");
    }
    // As a shell sets it, so a program started without one sees the same.
    env.push_back(std::string("PWD=") + cwd);

    ExecSituation s;
    s.command = cfg.command;
    s.words = cfg.argv;
    s.gui = executable(kGuiEntrypoint);
    s.entrypoint = executable(kEntrypoint);
    s.bash = executable("/bin/bash");
    if (s.gui) {
        int port = choose_vnc_port();
        env.push_back(qv::strprintf("VNC_PORT=%d", port));
        debug(msg::kGuiImage, port);
    }

    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int last_errno = ENOENT;
    for (ExecChoice& choice : exec_plan(s)) {
        std::vector<char*> argv;
        for (auto& a : choice.argv) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (choice.program.find('/') != std::string::npos) {
            ::execve(choice.program.c_str(), argv.data(), envp.data());
            last_errno = errno;
            continue;
        }
        // A bare name is looked up on the container's PATH, as a shell would.
        for (const std::string& dir : qv::split(kPath, ':')) {
            std::string candidate = dir + "/" + choice.program;
            ::execve(candidate.c_str(), argv.data(), envp.data());
            if (errno != ENOENT || last_errno == ENOENT) last_errno = errno;
        }
    }
    errno = last_errno;
    report(msg::kExecFailed, std::strerror(errno));
    return 127;
}

}  // namespace unshare
