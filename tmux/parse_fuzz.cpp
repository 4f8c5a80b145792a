// Feeds arbitrary tmux and ssh output to the readers of the session list, the
// project listing and pane captures.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tmux/remote.hpp"
#include "tmux/sessions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    tmux::SessionEntry e;
    if (tmux::parse_session_line(text, &e) && e.name.size() > tmux::kSessionNameMax) __builtin_trap();
    auto names = tmux::parse_project_listing(text);
    if (names.size() > tmux::kMaxProjects) __builtin_trap();
    for (const auto& n : names)
        if (n.size() > tmux::kProjectNameMax || n.find('\n') != std::string::npos) __builtin_trap();
    auto lines = tmux::capture_lines(text, 128);
    if (lines.size() > 128) __builtin_trap();
    tmux::limit_message(text);
    return 0;
}
