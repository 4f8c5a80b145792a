/*
 * Gets a file's digest by running sha256sum and keeping the first 64 characters of its output, and
 * checks or extracts digests held in text. Both paths rest on is_sha256_hex, which accepts either
 * letter case; parse_sha256_text also lower-cases what it returns.
 */
#include "common/sha256.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/process.hpp"
#include "common/text.hpp"

namespace qv {

bool file_sha256(const std::string& path, std::string* digest, std::string* err) {
    ExitStatus status;
    // The -- ends option parsing, so a path that starts with a dash is still taken as a file.
    auto out = command_output({"sha256sum", "--", path}, &status);
    if (!out) {
        *err = strprintf("sha256sum: %s", std::strerror(errno));
        return false;
    }
    if (status.code() != 0 || out->size() < 64 || !is_sha256_hex(std::string_view(*out).substr(0, 64))) {
        *err = strprintf("sha256sum exited with %d", status.shell_code());
        return false;
    }
    *digest = out->substr(0, 64);
    return true;
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        // Without the cast, a byte above 0x7F could reach isxdigit as a negative value, which is
        // undefined.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string parse_sha256_text(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    std::string_view word = text.substr(i, j - i);
    if (!is_sha256_hex(word)) return {};
    std::string out(word);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace qv
