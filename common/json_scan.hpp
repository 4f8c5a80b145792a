// The string scanner under the JSON module's validator and navigator: finds
// where a string ends, 64 bytes at a time. Strings hold nearly every byte of
// the large documents the suite reads (conversations of hundreds of
// megabytes), so this is the loop that decides how fast they are read.
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::json::detail {

// What scan_string found.
struct StringScan {
    enum class Result { closed, not_closed, control, bad_escape };
    Result result = Result::not_closed;
    // closed: just past the closing quote; control: the control byte;
    // bad_escape: the backslash of the escape.
    std::size_t at = 0;
    // closed: the string is known to hold only ASCII and no escape, so it
    // decodes to itself (false: not known).
    bool plain = false;
};

// scan_string 64 bytes at a time, for strings with escapes or longer ones.
StringScan scan_string_blocks(std::string_view text, std::size_t open, bool check);

bool is_hex(char c);

// Scans the string whose opening quote is at text[open]. A quote ends it
// unless an odd run of backslashes stands before it. With check, a raw
// control byte or an escape that JSON does not know (anything but \" \\ \/
// \b \f \n \r \t and \u with four hexadecimal digits) before the closing
// quote is reported instead. Inline: every reader calls it for every string.
inline StringScan scan_string(std::string_view text, std::size_t open, bool check) {
    const char* data = text.data();
    const std::size_t n = text.size();
    // Most strings are short and plain (member names, small values): look at
    // their first bytes without the block machinery, and take the block path
    // only for an escape, a fault or a longer string.
    std::size_t k = open + 1;
    const std::size_t plain_end = n - k < 64 ? n : k + 64;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i low = _mm_set1_epi8(0x1F);
    bool ascii = true;
    for (; k + 16 <= plain_end; k += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                   _mm_cmpeq_epi8(_mm_max_epu8(x, low), low));
        auto high = static_cast<unsigned>(_mm_movemask_epi8(x));  // bytes from 0x80 up
        if (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit))) {
            unsigned first = static_cast<unsigned>(__builtin_ctz(mask));
            std::size_t at = k + first;
            if (data[at] == '"')
                return {StringScan::Result::closed, at + 1, ascii && (high & ((1u << first) - 1)) == 0};
            k = plain_end;  // an escape or a fault
            break;
        }
        ascii = ascii && high == 0;
    }
#else
    bool ascii = true;
#endif
    for (; k < plain_end; ++k) {
        auto c = static_cast<unsigned char>(data[k]);
        if (c == '"') return {StringScan::Result::closed, k + 1, ascii};
        if (c == '\\' || c < 0x20) break;
        ascii = ascii && c < 0x80;
    }
    return scan_string_blocks(text, open, check);
}

}  // namespace qv::json::detail
