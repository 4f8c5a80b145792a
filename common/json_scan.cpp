#include "common/json_scan.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/text.hpp"

namespace qv::json::detail {

namespace {

struct Masks {
    std::uint64_t quote;
    std::uint64_t backslash;
    std::uint64_t control;
    std::uint64_t escapable;  // " \ / b f n r t u: what may follow a backslash
    std::uint64_t u;
};

// One bit per byte of the 64 bytes at p; escapable and u only with check.
Masks block_masks(const char* p, bool check) {
    Masks m{0, 0, 0, 0, 0};
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i low = _mm_set1_epi8(0x1F);
    for (int k = 0; k < 4; ++k) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        auto bits = [&](__m128i eq) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(eq))) << (16 * k);
        };
        __m128i is_quote = _mm_cmpeq_epi8(x, quote);
        __m128i is_backslash = _mm_cmpeq_epi8(x, backslash);
        m.quote |= bits(is_quote);
        m.backslash |= bits(is_backslash);
        m.control |= bits(_mm_cmpeq_epi8(_mm_max_epu8(x, low), low));  // x <= 0x1F
        if (check) {
            __m128i is_u = _mm_cmpeq_epi8(x, _mm_set1_epi8('u'));
            __m128i e = _mm_or_si128(_mm_or_si128(is_quote, is_backslash), is_u);
            for (char c : {'/', 'b', 'f', 'n', 'r', 't'})
                e = _mm_or_si128(e, _mm_cmpeq_epi8(x, _mm_set1_epi8(c)));
            m.escapable |= bits(e);
            m.u |= bits(is_u);
        }
    }
#else
    for (int k = 0; k < 64; ++k) {
        auto c = static_cast<unsigned char>(p[k]);
        std::uint64_t bit = std::uint64_t{1} << k;
        if (c == '"') m.quote |= bit;
        if (c == '\\') m.backslash |= bit;
        if (c < 0x20) m.control |= bit;
        if (check && std::strchr("\"\\/bfnrtu", c) != nullptr && c != 0) m.escapable |= bit;
        if (c == 'u') m.u |= bit;
    }
#endif
    return m;
}

#if defined(__x86_64__)
// The same 32 bytes at a time, where the processor has AVX2.
__attribute__((target("avx2"))) std::uint64_t bits32(__m256i eq, int k) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(eq))) << (32 * k);
}

__attribute__((target("avx2"))) Masks block_masks_avx2(const char* p, bool check) {
    Masks m{0, 0, 0, 0, 0};
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i low = _mm256_set1_epi8(0x1F);
    for (int k = 0; k < 2; ++k) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        __m256i is_quote = _mm256_cmpeq_epi8(x, quote);
        __m256i is_backslash = _mm256_cmpeq_epi8(x, backslash);
        m.quote |= bits32(is_quote, k);
        m.backslash |= bits32(is_backslash, k);
        m.control |= bits32(_mm256_cmpeq_epi8(_mm256_max_epu8(x, low), low), k);
        if (check) {
            __m256i is_u = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('u'));
            __m256i e = _mm256_or_si256(_mm256_or_si256(is_quote, is_backslash), is_u);
            for (char c : {'/', 'b', 'f', 'n', 'r', 't'})
                e = _mm256_or_si256(e, _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c)));
            m.escapable |= bits32(e, k);
            m.u |= bits32(is_u, k);
        }
    }
    return m;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

Masks masks_of(const char* p, bool check) {
#if defined(__x86_64__)
    if (kHasAvx2) return block_masks_avx2(p, check);
#endif
    return block_masks(p, check);
}

constexpr std::uint64_t kEven = 0x5555555555555555;  // bits 0, 2, 4, ...
constexpr std::uint64_t kOdd = ~kEven;

// The bytes escaped by the backslashes b: those right after a run of an odd
// number of backslashes. A run that starts at an even bit ends at an odd one
// exactly when its length is odd, and the other way round; adding a run's
// first bit to the mask carries through the run to the byte after it.
std::uint64_t escaped_by(std::uint64_t b) {
    std::uint64_t starts = b & ~(b << 1);
    std::uint64_t after_even = (b + (starts & kEven)) & ~b;
    std::uint64_t after_odd = (b + (starts & kOdd)) & ~b;
    return (after_even & kOdd) | (after_odd & kEven);
}

// Bits below position k.
std::uint64_t below(int k) {
    return k == 0 ? 0 : ~std::uint64_t{0} >> (64 - k);
}

int lowest(std::uint64_t bits) {
    return __builtin_ctzll(bits);
}

}  // namespace

bool is_hex(char c) {
    return hex_digit_value(c) >= 0;
}

StringScan scan_string(std::string_view text, std::size_t open, bool check) {
    const char* data = text.data();
    const std::size_t n = text.size();
    std::size_t i = open + 1;
    bool carry = false;  // the first byte of the block is escaped by the last of the one before
    char tail[64];
    while (i < n) {
        std::size_t avail = n - i;
        const char* p = data + i;
        std::uint64_t valid = ~std::uint64_t{0};
        if (avail < 64) {
            // The last bytes, padded with blanks (nothing special).
            std::memcpy(tail, p, avail);
            std::memset(tail + avail, ' ', 64 - avail);
            p = tail;
            valid = below(static_cast<int>(avail));
        }
        Masks m = masks_of(p, check);
        std::uint64_t escaped = carry ? 1 : 0;
        std::uint64_t bs = m.backslash & ~escaped;
        escaped |= escaped_by(bs);
        // A run of backslashes that reaches the end of the block escapes the
        // first byte of the next when its length is odd.
        carry = (bs >> 63) != 0 && (~bs == 0 ? 64 : __builtin_clzll(~bs)) % 2 == 1;
        std::uint64_t quotes = m.quote & ~escaped & valid;
        std::uint64_t span = quotes ? below(lowest(quotes)) : valid;  // the string's bytes in this block
        if (check) {
            std::uint64_t controls = m.control & ~escaped & span;
            std::uint64_t bad = escaped & ~m.escapable & span;
            // \u needs four hexadecimal digits; they may lie in the next block.
            for (std::uint64_t u = escaped & m.u & span; u != 0; u &= u - 1) {
                std::size_t at = i + static_cast<std::size_t>(lowest(u));
                if (!(at + 4 < n && is_hex(data[at + 1]) && is_hex(data[at + 2]) && is_hex(data[at + 3]) &&
                      is_hex(data[at + 4])))
                    bad |= u & (~u + 1);
            }
            if (controls | bad) {
                int first = lowest(controls | bad);
                std::size_t at = i + static_cast<std::size_t>(first);
                // An escaped byte's backslash is the byte before it (maybe
                // the last of the block before).
                if ((bad >> first) & 1) return {StringScan::Result::bad_escape, at - 1};
                return {StringScan::Result::control, at};
            }
        }
        if (quotes) return {StringScan::Result::closed, i + static_cast<std::size_t>(lowest(quotes)) + 1};
        i += 64;
    }
    return {StringScan::Result::not_closed, open};
}

}  // namespace qv::json::detail
