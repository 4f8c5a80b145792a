// The prompt: what standard input holds (when it is not a terminal) and the
// -p text.
#pragma once

#include <optional>
#include <string>

namespace sdk {

// At most this many bytes of standard input become part of the prompt; the
// rest stays unread.
inline constexpr std::size_t kStdinPromptMax = 65535;

// Reads fd to its end, an error, or kStdinPromptMax bytes, whichever comes
// first, and drops trailing line feeds and carriage returns. A NUL byte ends
// the text: the prompt travels as a command-line argument.
std::string read_prompt_input(int fd);

// "%s\n\n%s" of the input and the -p text when both are there, else the one
// that is; none when neither holds text.
std::optional<std::string> assemble_prompt(const std::string& input, const std::optional<std::string>& p);

}  // namespace sdk
