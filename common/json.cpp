/*
 * Escapes text for JSON output and reads JSON without building a tree. Reading works on views into
 * the caller's text: a value is recognised by its first byte, its end is found by scanning, and
 * the step to the next member or element starts where that value's view ends. The text must
 * therefore outlive the values taken from it; escapes are decoded when a string or a name is
 * needed. Input that breaks off or is malformed raises no error: a cut string or container is
 * handed out marked as incomplete, and iteration ends there.
 */
#include "common/json.hpp"

#include <cstdio>
#include <cstring>
#include <limits>

#include "common/json_scan.hpp"
#include "common/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {

// ---- Writing ---------------------------------------------------------------

namespace {

// Appends the escaped form of one byte.
void escape_byte(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
    }
}

// Bytes that end a run of plain string content: the quote, the backslash and
// the control characters.
constexpr bool is_special(unsigned char c) {
    // Has to cover the bytes escape_byte changes: one missing here would be copied raw inside a
    // run. The same set is spelled out again in the SSE2 part of find_special.
    return c < 0x20 || c == '"' || c == '\\';
}

// The position of the first special byte in text from i on, or its size.
// Strings hold nearly all the bytes of a conversation, so this looks at
// sixteen bytes at a time where it can.
inline std::size_t find_special(std::string_view text, std::size_t i) {
    const char* p = text.data();
    const std::size_t n = text.size();
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i low = _mm_set1_epi8(0x1F);
    while (i + 16 <= n) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // SSE2 has no unsigned less-than for bytes, and a signed one would take bytes from 0x80 up
        // as negative; the maximum with 0x1F equals 0x1F just when x is at most that.
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                   _mm_cmpeq_epi8(_mm_max_epu8(x, low), low));  // x <= 0x1F
        int mask = _mm_movemask_epi8(hit);
        // Bit k of the mask stands for byte k, so the lowest set bit is the first hit: a mask of
        // 0b101000 gives i + 3. __builtin_ctz is undefined for 0, hence the test.
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    while (i < n && !is_special(static_cast<unsigned char>(p[i]))) ++i;
    return i;
}

}  // namespace

void json_escape_append(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    // Copy the runs of bytes that need no escape in one go: most text is such
    // a run, and conversations can be hundreds of megabytes.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = find_special(text, i);
        out.append(text.data() + i, run - i);
        if (run == text.size()) break;
        escape_byte(out, static_cast<unsigned char>(text[run]));
        i = run + 1;
    }
}

std::string json_escape(std::string_view text) {
    std::string out;
    json_escape_append(out, text);
    return out;
}

// max_bytes limits the escaped output, not the input. With ab"c and a limit of 3, a and b fit, but
// the quote becomes two bytes and would make 4, so the result is ab and was_cut is set to true.
std::string json_escape_cut(std::string_view text, std::size_t max_bytes, bool* was_cut) {
    std::string out;
    // Escape whole characters only: a UTF-8 sequence is copied whole or not at
    // all, and an escape sequence is never split.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 1;
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xC0) {
            // The length comes from the lead byte alone; the bytes after it are not checked. A
            // stray continuation byte (0x80 to 0xBF) counts as one character.
            len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (i + len > text.size()) len = text.size() - i;
        }
        std::string piece;
        for (std::size_t k = 0; k < len; ++k) escape_byte(piece, static_cast<unsigned char>(text[i + k]));
        if (out.size() + piece.size() > max_bytes) {
            if (was_cut) *was_cut = true;
            return out;
        }
        out += piece;
        i += len;
    }
    if (was_cut) *was_cut = false;
    return out;
}

namespace json {

void quote_append(std::string& out, std::string_view text) {
    out += '"';
    json_escape_append(out, text);
    out += '"';
}

std::string quote(std::string_view text) {
    std::string out;
    quote_append(out, text);
    return out;
}

void quote_utf8_append(std::string& out, std::string_view text) {
    std::size_t i = 0;
    // Looks for the first byte that starts no whole UTF-8 character; text without one is quoted
    // directly, and only other text pays for a scrubbed copy.
    while (i < text.size() && (static_cast<unsigned char>(text[i]) < 0x80 || utf8_char_length(text, i) > 0))
        i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : utf8_char_length(text, i);
    if (i == text.size()) return quote_append(out, text);
    quote_append(out, utf8_scrub(text));
}

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// ---- Navigating --------------------------------------------------------------

std::size_t string_end(std::string_view text, std::size_t open) {
    // The end is the position just after the closing quote: 4 for "ab" opened at 0. A string
    // without a closing quote gives npos.
    detail::StringScan s = detail::scan_string(text, open, /*check=*/false);
    return s.result == detail::StringScan::Result::closed ? s.at : std::string_view::npos;
}

// text[open] has to be an opening bracket: depth is unsigned, and a closing one first would wrap
// it around. Strings are stepped over whole, so brackets inside them do not count. Both kinds
// share one depth, so [1} ends like [1]; in {"a":[1]} the depth goes 1, 2, 1, 0 and the result is
// 9.
std::size_t container_end(std::string_view text, std::size_t open) {
    std::size_t depth = 0;
    const std::size_t n = text.size();
    for (std::size_t i = open; i < n;) {
        char c = text[i];
        if (c == '"') {
            i = string_end(text, i);
            if (i == std::string_view::npos) return i;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
        ++i;
    }
    return std::string_view::npos;
}

Value value_at(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    Value v;
    if (pos >= text.size()) return v;
    char c = text[pos];
    std::size_t end = pos;
    switch (c) {
        case '"':
            v.kind = Kind::string;
            end = string_end(text, pos);
            break;
        case '{':
        case '[':
            v.kind = c == '{' ? Kind::object : Kind::array;
            end = container_end(text, pos);
            break;
        default:
            if (c == 't' || c == 'f')
                v.kind = Kind::boolean;
            else if (c == 'n')
                v.kind = Kind::null;
            else if (c == '-' || is_digit(c))
                v.kind = Kind::number;
            else
                return v;
            while (end < text.size() && !is_blank(text[end]) && text[end] != ',' && text[end] != '}' &&
                   text[end] != ']' && text[end] != ':')
                ++end;
            break;
    }
    // A string or container that does not close takes the rest of the text. A number cut off by
    // the end looks like a whole one and is not marked.
    if (end == std::string_view::npos) {
        end = text.size();
        v.complete = false;
    }
    v.raw = text.substr(pos, end - pos);
    return v;
}

namespace {

// Decodes the \u escape at body[at]; returns the bytes it used. What is no
// character becomes U+FFFD: a lone surrogate uses its six bytes, a \u without
// four hexadecimal digits only the two of "\u".
std::size_t decode_unicode(std::string_view body, std::size_t at, std::uint32_t* cp) {
    auto hex4 = [&](std::size_t from) -> long {
        if (from + 6 > body.size() || body[from] != '\\' || body[from + 1] != 'u') return -1;
        long v = 0;
        for (std::size_t k = 2; k < 6; ++k) {
            int d = hex_digit_value(body[from + k]);
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    };
    long high = hex4(at);
    if (high < 0) {
        *cp = 0xFFFD;
        return 2;
    }
    if (high >= 0xD800 && high <= 0xDBFF) {
        // A low surrogate must follow at once. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600; if something else follows, the high one becomes U+FFFD and what follows is
        // decoded on its own.
        long low = hex4(at + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            *cp = 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) +
                  (static_cast<std::uint32_t>(low) - 0xDC00);
            return 12;
        }
    }
    *cp = (high >= 0xD800 && high <= 0xDFFF) ? 0xFFFD : static_cast<std::uint32_t>(high);
    return 6;
}

// Appends piece unless that would take out beyond max_bytes; false then.
bool append_within(std::string& out, std::string_view piece, std::size_t max_bytes) {
    if (piece.size() > max_bytes - out.size()) return false;
    out.append(piece);
    return true;
}

}  // namespace

void decode_append(std::string& out, std::string_view body, std::size_t max_bytes) {
    // The limit counts the whole of out, with what it held before the call. The sum is capped
    // because max_bytes may be as large as SIZE_MAX.
    const std::size_t limit = max_bytes > SIZE_MAX - out.size() ? SIZE_MAX : out.size() + max_bytes;
    std::size_t i = 0;
    std::string piece;
    while (i < body.size() && out.size() < limit) {
        std::size_t bs = body.find('\\', i);
        std::size_t run_end = bs == std::string_view::npos ? body.size() : bs;
        if (run_end > i) {
            // Plain bytes: whole UTF-8 characters, anything else as U+FFFD.
            std::string_view run = body.substr(i, run_end - i);
            std::size_t k = 0;
            while (k < run.size()) {
                std::size_t plain = k;
                while (plain < run.size() && static_cast<unsigned char>(run[plain]) < 0x80) ++plain;
                // ASCII may be cut at any byte to fill the limit exactly; a longer character goes
                // in whole or ends the decoding.
                std::size_t take = std::min(plain - k, limit - out.size());
                out.append(run.data() + k, take);
                if (take < plain - k) return;
                k = plain;
                if (k >= run.size()) break;
                std::size_t len = utf8_char_length(run, k);
                // A bad byte grows to the three bytes of U+FFFD, and one byte of input is stepped
                // over, so the next may start a good character.
                if (!append_within(out, len ? run.substr(k, len) : std::string_view("\xef\xbf\xbd"), limit))
                    return;
                k += len ? len : 1;
            }
            i = run_end;
            continue;
        }
        if (i + 1 >= body.size()) {
            append_within(out, "\\", limit);  // a backslash at the very end stays
            return;
        }
        char e = body[i + 1];
        std::size_t used = 2;
        piece.clear();
        switch (e) {
            case 'n':
                piece = '\n';
                break;
            case 'r':
                piece = '\r';
                break;
            case 't':
                piece = '\t';
                break;
            case 'b':
                piece = '\b';
                break;
            case 'f':
                piece = '\f';
                break;
            case 'u': {
                std::uint32_t cp = 0;
                used = decode_unicode(body, i, &cp);
                append_utf8(piece, cp);
                break;
            }
            case '"':
            case '\\':
            case '/':
                piece = e;
                break;
            default:
                // Any other escaped character stands for itself: drop the
                // backslash and read on from the character as plain text.
                ++i;
                continue;
        }
        if (!append_within(out, piece, limit)) return;
        i += used;
    }
}

std::optional<std::string> Value::string(std::size_t max_bytes) const {
    if (kind != Kind::string) return std::nullopt;
    std::string_view body = raw.substr(1);
    // An incomplete string has no closing quote to take off: its last byte is content.
    if (complete && !body.empty()) body.remove_suffix(1);
    std::string out;
    out.reserve(std::min(body.size(), max_bytes));
    decode_append(out, body, max_bytes);
    return out;
}

// Fractions are cut toward zero and values out of range stop at the nearest limit. 12.5e1 has the
// digits 12 and 5 and an exponent of 1, so whole is 3 and the result is 125; 25e-1 leaves one
// digit, 2; for 5e-3 whole is -2, the loop does not run and the result is 0.
std::optional<std::int64_t> Value::integer() const {
    if (kind != Kind::number) return std::nullopt;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::size_t i = 0;
    bool negative = i < raw.size() && raw[i] == '-';
    if (negative) ++i;
    // The digits of the integer part and of the fraction, as one digit string
    // with the position of the decimal point; the exponent moves the point.
    std::size_t int_start = i;
    while (i < raw.size() && is_digit(raw[i])) ++i;
    std::string_view int_digits = raw.substr(int_start, i - int_start);
    std::string_view frac_digits;
    if (i < raw.size() && raw[i] == '.') {
        std::size_t f = ++i;
        while (i < raw.size() && is_digit(raw[i])) ++i;
        frac_digits = raw.substr(f, i - f);
    }
    long long exponent = 0;
    if (i < raw.size() && (raw[i] == 'e' || raw[i] == 'E')) {
        exponent = leading_int(raw.substr(i + 1));
        // Keeps the sum for whole from overflowing and the loop short: 0e999999999 would otherwise
        // run through all its zeros.
        if (exponent > 1000) exponent = 1000;
        if (exponent < -1000) exponent = -1000;
    }
    // Accumulate as a negative number so the most negative value fits.
    std::int64_t value = 0;
    bool saturated = false;
    long long whole = static_cast<long long>(int_digits.size()) + exponent;  // digits before the point
    for (long long k = 0; k < whole && !saturated; ++k) {
        char c =
            k < static_cast<long long>(int_digits.size())
                ? int_digits[static_cast<std::size_t>(k)]
                : (k - static_cast<long long>(int_digits.size()) < static_cast<long long>(frac_digits.size())
                       ? frac_digits[static_cast<std::size_t>(k - static_cast<long long>(int_digits.size()))]
                       : '0');
        int d = c - '0';
        // Tests before multiplying whether value * 10 - d stays in range. After 922337203685477580
        // an 8 still fits, as the bound is -922337203685477580; a 9 makes the bound end in 579 and
        // saturates.
        if (value < (kMin + d) / 10)
            saturated = true;
        else
            value = value * 10 - d;
    }
    if (saturated) return negative ? kMin : kMax;
    if (negative) return value;
    // The smallest value has no positive counterpart, so 9223372036854775808 becomes kMax.
    return value == kMin ? kMax : -value;
}

std::optional<bool> Value::boolean() const {
    if (raw == "true") return true;
    if (raw == "false") return false;
    return std::nullopt;
}

std::string Member::name() const {
    std::string out;
    decode_append(out, raw_name);
    return out;
}

bool Member::named(std::string_view name) const {
    if (raw_name.find('\\') == std::string_view::npos) return raw_name == name;
    return this->name() == name;
}

Members::Members(const Value& object) {
    if (object.kind != Kind::object) {
        done_ = true;
        return;
    }
    text_ = object.raw;
    pos_ = 1;
}

std::optional<Member> Members::next() {
    if (done_) return std::nullopt;
    // Commas are passed over like blanks, so a doubled or missing one does not stop the iteration.
    auto skip = [&] {
        while (pos_ < text_.size() && (is_blank(text_[pos_]) || text_[pos_] == ',')) ++pos_;
    };
    skip();
    if (pos_ >= text_.size() || text_[pos_] != '"') {
        done_ = true;  // "}" or anything that is no member name
        return std::nullopt;
    }
    std::size_t name_end = string_end(text_, pos_);
    if (name_end == std::string_view::npos) {
        done_ = true;
        return std::nullopt;
    }
    Member m;
    // name_end is just after the closing quote, so the 2 takes both quotes off: in {"ab":1} pos_
    // is 1, name_end 5 and the name two bytes long.
    m.raw_name = text_.substr(pos_ + 1, name_end - pos_ - 2);
    pos_ = name_end;
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    if (pos_ >= text_.size() || text_[pos_] != ':') {
        done_ = true;
        return std::nullopt;
    }
    m.value = value_at(text_, pos_ + 1);
    if (m.value.kind == Kind::invalid) {
        done_ = true;
        return std::nullopt;
    }
    // Measured from the value's own view, since value_at may have skipped blanks before it.
    pos_ = static_cast<std::size_t>(m.value.raw.data() - text_.data()) + m.value.raw.size();
    if (!m.value.complete) done_ = true;
    return m;
}

Elements::Elements(const Value& array) {
    if (array.kind != Kind::array) {
        done_ = true;
        return;
    }
    text_ = array.raw;
    pos_ = 1;
}

std::optional<Value> Elements::next() {
    if (done_) return std::nullopt;
    while (pos_ < text_.size() && (is_blank(text_[pos_]) || text_[pos_] == ',')) ++pos_;
    Value v = value_at(text_, pos_);
    if (v.kind == Kind::invalid) {
        done_ = true;  // "]" or anything that is no value
        return std::nullopt;
    }
    pos_ = static_cast<std::size_t>(v.raw.data() - text_.data()) + v.raw.size();
    if (!v.complete) done_ = true;
    return v;
}

// The first of several members with the same name wins, and a value that is no object gives none.
std::optional<Value> member(const Value& object, std::string_view name) {
    for (Members m(object); auto item = m.next();) {
        if (item->named(name)) return item->value;
    }
    return std::nullopt;
}

std::optional<Value> member(std::string_view text, std::string_view name) {
    return member(first_value(text), name);
}

std::optional<std::string> member_string(const Value& object, std::string_view name, std::size_t max_bytes) {
    auto v = member(object, name);
    if (!v) return std::nullopt;
    return v->string(max_bytes);
}

std::optional<std::int64_t> member_integer(const Value& object, std::string_view name) {
    auto v = member(object, name);
    if (!v) return std::nullopt;
    return v->integer();
}

// value should be well-formed JSON: blanks outside strings go, so 1 2 would come out as 12.
// Strings keep their blanks but are scrubbed as UTF-8: {"a b": 1} becomes {"a b":1}.
void compact_append(std::string& out, std::string_view value) {
    out.reserve(out.size() + value.size());
    std::size_t i = 0;
    while (i < value.size()) {
        char c = value[i];
        if (is_blank(c)) {
            ++i;
            continue;
        }
        if (c != '"') {
            out += c;
            ++i;
            continue;
        }
        std::size_t end = string_end(value, i);
        if (end == std::string_view::npos) end = value.size();
        utf8_scrub_append(out, value.substr(i, end - i));
        i = end;
    }
}

}  // namespace json
}  // namespace qv
