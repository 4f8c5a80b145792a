/*
 * Rewrites text for use inside shell quotes, copying it byte by byte and escaping what would end
 * the quotes or be acted on within them. shell_quote adds the outer quotes around
 * shell_escape_single's result.
 */
#include "common/shell_quote.hpp"

namespace qv {

std::string shell_escape_single(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (char c : value) {
        // A backslash is literal inside single quotes, so the quote has to close the word, stand
        // escaped outside it, and reopen it.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out;
}

std::string shell_quote(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 10);
    out += '\'';
    out += shell_escape_single(value);
    out += '\'';
    return out;
}

std::string shell_escape_double(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (char c : value) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace qv
