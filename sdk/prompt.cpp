/*
 * Turns the bytes of a descriptor into prompt text and joins that text with the optional argument
 * text. Neither function keeps state between calls.
 */
#include "sdk/prompt.hpp"

#include <unistd.h>

#include <cerrno>

namespace sdk {

std::string read_prompt_input(int fd) {
    std::string text;
    char buf[4096];
    while (text.size() < kStdinPromptMax) {
        // Asking only for the room left keeps bytes past the limit in fd: with 65000 bytes held,
        // at most 535 more are requested.
        std::size_t want = std::min(sizeof buf, kStdinPromptMax - text.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    // Cutting comes before trimming, so line ends just ahead of the NUL go too.
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::optional<std::string> assemble_prompt(const std::string& input, const std::optional<std::string>& p) {
    if (!input.empty() && p) return input + "\n\n" + *p;
    if (!input.empty()) return input;
    // An empty -p (an unset variable in a script, say) is no prompt at all.
    if (p && !p->empty()) return *p;
    return std::nullopt;
}

}  // namespace sdk
