// The message files an agent writes into its session directory,
// "msg_<number>_<kind>[.<extension>]", and how each kind is printed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sdk {

inline constexpr std::size_t kKindMax = 31;

struct MessageEntry {
    std::int32_t number = 0;
    std::string kind;  // at most kKindMax bytes
    std::string path;  // the session directory, "/", the file name
};

// Reads a file name: "msg_", a decimal number of at least 1 that fits a
// signed 32-bit integer, "_", then the kind up to the last "." (or the end),
// cut to kKindMax bytes. False for every other name.
bool parse_message_name(std::string_view name, std::int32_t* number, std::string* kind);

// Every message file of dir numbered above `above`, lowest number first
// (files of equal number in the order the directory lists them). False when
// the directory cannot be read.
bool collect_messages(const std::string& dir, std::int32_t above, std::vector<MessageEntry>* out);

// The file's bytes up to the size it had when it was opened; none when it
// cannot be opened or read, or is not a regular file (a FIFO of that name
// must not stop the runner).
std::optional<std::string> read_message(const std::string& path);

// What printing a message puts on standard output and on standard error.
struct Rendered {
    std::string out, err;
};
Rendered render_message(std::string_view kind, std::string_view text);

// Writes a rendered message and flushes each stream it used.
void print_rendered(const Rendered& r);

}  // namespace sdk
