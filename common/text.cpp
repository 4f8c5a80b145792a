/*
 * Cuts, formats, splits, scans and re-encodes text, with no state kept between calls. The number
 * readers share scan_number: parse_int demands the whole text and refuses a clamped value, while
 * leading_int, scan_int and scan_digits accept one. Scrubbing relies on utf8_char_length to tell
 * well-formed characters from stray bytes, and cut_field_utf8 takes its cut point from
 * utf8_prefix_length.
 */
#include "common/text.hpp"

#include <cstdio>
#include <limits>

namespace qv {

std::string cut_field(std::string_view text, std::size_t max_bytes) {
    return std::string(text.substr(0, max_bytes));
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) {
    // Past this test max_bytes is below the size, so text[max_bytes], the first byte left out, can
    // be read.
    if (text.size() <= max_bytes) return text.size();
    std::size_t end = max_bytes;
    // Step back over continuation bytes to the lead byte of the character
    // that straddles the cut, then keep it only if it fits whole.
    std::size_t lead = end;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    // For 61 C3 A9 cut at 2, text[2] is the continuation byte A9, so lead steps back to 1 and only
    // "a" is kept. When the first byte left out is ASCII or a lead byte, nothing moves and the
    // full max_bytes are kept.
    return lead;
}

std::string cut_field_utf8(std::string_view text, std::size_t max_bytes) {
    return std::string(text.substr(0, utf8_prefix_length(text, max_bytes)));
}

std::string vstrprintf(const char* format, std::va_list args) {
    std::va_list copy;
    // vsnprintf uses up the list it is given, so the measuring pass works on a copy and args stays
    // usable for the second pass.
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    // n leaves out the terminating NUL, so 255 characters still fit the buffer and 256 do not.
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n), '\0');
    // The extra byte lets the terminator land on the string's own closing NUL.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string strprintf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string out = vstrprintf(format, args);
    va_end(args);
    return out;
}

void append_printf(std::string& out, const char* format, ...) {
    // Most pieces fit a small buffer on the stack; only a longer one is
    // formatted again, straight into the string. (Formatting into the
    // string's free capacity would clear all of it first, every time.)
    char small[256];
    std::va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return;
    auto len = static_cast<std::size_t>(n);
    if (len < sizeof small) {
        out.append(small, len);
        return;
    }
    std::size_t old = out.size();
    // Arguments must not point into out: resize may move its buffer before the second pass reads
    // them.
    out.resize(old + len);
    // The first pass used the list up, so it is started afresh.
    va_start(args, format);
    std::vsnprintf(out.data() + old, len + 1, format, args);
    va_end(args);
}

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // As unsigned char, the bytes of a UTF-8 name stay above 0x20; as signed char they would be
    // negative and be refused as control characters.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}

std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            // The last piece is added even when empty, so "" gives one empty piece and "a:" gives
            // two with ':' as separator.
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The digits at text[*at] with an optional sign before them (and blanks
// before that when blanks is set). *clamped tells whether the value was
// beyond long long and was clamped to its range.
std::optional<long long> scan_number(std::string_view text, std::size_t* at, bool blanks, bool sign,
                                     bool* clamped) {
    // Work goes on in a local index and *at is written on success alone, so a lone "-" leaves the
    // caller's position unchanged.
    std::size_t i = *at;
    if (blanks)
        while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (sign && i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !is_digit(text[i])) return std::nullopt;
    // Accumulate as a negative number so the most negative value fits.
    constexpr long long kMin = std::numeric_limits<long long>::min();
    long long value = 0;
    *clamped = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        int d = text[i] - '0';
        // This tests for overflow before it can happen. Division truncates towards zero: with
        // value at -922337203685477580, the digit 8 gives a limit of -922337203685477580 and is
        // accepted, reaching kMin exactly, while 9 gives -922337203685477579 and clamps.
        if (*clamped || value < (kMin + d) / 10) {
            value = kMin;
            *clamped = true;
            // The remaining digits are still consumed, so *at ends past the whole number.
            continue;
        }
        value = value * 10 - d;
    }
    *at = i;
    if (negative) return value;
    // kMin has no positive counterpart in long long. An unsigned 9223372036854775808 reaches it
    // without clamping in the loop, so it is marked clamped here, and negating it is avoided.
    if (value == kMin) {
        *clamped = true;
        return std::numeric_limits<long long>::max();
    }
    return -value;
}

}  // namespace

bool parse_int(std::string_view text, long long min, long long max, long long* out) {
    std::size_t at = 0;
    bool clamped = false;
    auto value = scan_number(text, &at, false, true, &clamped);
    // A clamped value can lie inside [min, max] when a limit is the end of long long, so the range
    // test alone would let it through. *out is left untouched on failure.
    if (!value || clamped || at != text.size() || *value < min || *value > max) return false;
    *out = *value;
    return true;
}

long long leading_int(std::string_view text) {
    std::size_t at = 0;
    return scan_int(text, &at).value_or(0);
}

std::optional<long long> scan_int(std::string_view text, std::size_t* at) {
    bool clamped = false;
    return scan_number(text, at, true, true, &clamped);
}

std::optional<long long> scan_digits(std::string_view text, std::size_t* at) {
    bool clamped = false;
    return scan_number(text, at, false, false, &clamped);
}

std::size_t utf8_char_length(std::string_view text, std::size_t at) {
    // at must be below text.size(); it is read before any bounds test.
    auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;  // no overlong forms
        else if (c == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // This comes before the loop so that a character cut off at the end is refused without reading
    // past the text.
    if (at + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(text[at + k]);
        // The narrowed range applies to the second byte alone: ED A0 80 fails at k = 1, since A0
        // is above 9F.
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    }
    return len;
}

void utf8_scrub_append(std::string& out, std::string_view text) {
    static constexpr char kReplacement[] = "\xef\xbf\xbd";
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of ASCII, the common case, go in one piece.
        std::size_t run = i;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
        out.append(text.data() + i, run - i);
        i = run;
        if (i >= text.size()) break;
        std::size_t len = utf8_char_length(text, i);
        if (len > 0) {
            out.append(text.data() + i, len);
            i += len;
        } else {
            out += kReplacement;
            // Moving on by a single byte gives the following bytes their own test, so a good
            // character after a broken lead byte is kept.
            ++i;
        }
    }
}

std::string utf8_scrub(std::string_view text) {
    std::string out;
    // A starting size only: each replaced byte grows to three, so the string may still have to
    // grow.
    out.reserve(text.size());
    utf8_scrub_append(out, text);
    return out;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The lead byte takes the top bits and each further byte six more. U+20AC gives E0 | 2 = E2, then
// 80 | 02 = 82, then 80 | 2C = AC. cp is encoded as given, with no test for surrogates or values
// above U+10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace qv
