#include "common/utf8_width.hpp"

#include <cstdint>

int qv_utf8_seq_len(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;  // ASCII, and invalid lead bytes count as one byte each
}

namespace {

bool is_wide(uint32_t cp) {
    // East Asian wide and full-width ranges, and the emoji block.
    static const struct {
        uint32_t first, last;
    } ranges[] = {
        {0x1100, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3040, 0xA4CF}, {0xAC00, 0xD7A3},
        {0xF900, 0xFAFF},   {0xFE10, 0xFE1F},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
        {0x1F300, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const auto& r : ranges) {
        if (cp >= r.first && cp <= r.last) return true;
    }
    return false;
}

}  // namespace

int qv_utf8_char_width(std::string_view text) {
    if (text.empty()) return 0;
    auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return 1;
    int len = qv_utf8_seq_len(lead);
    // Invalid lead bytes and sequences cut short by the end of the text take
    // one column, like any other byte the terminal shows as a replacement.
    if (len == 1 || static_cast<std::size_t>(len) > text.size()) return 1;
    // The payload of the lead byte and the low six bits of the bytes after it.
    uint32_t cp = lead & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (int i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    if (cp <= 0x10FF) return 1;
    return is_wide(cp) ? 2 : 1;
}

int qv_utf8_text_width(std::string_view text) {
    int width = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = static_cast<std::size_t>(qv_utf8_seq_len(static_cast<unsigned char>(text[i])));
        if (len > text.size() - i) len = text.size() - i;
        width += qv_utf8_char_width(text.substr(i, len));
        i += len;
    }
    return width;
}

namespace qv {

std::string pad_to_width(std::string_view text, int cells) {
    std::string out(text);
    int width = qv_utf8_text_width(text);
    if (width < cells) out.append(static_cast<std::size_t>(cells - width), ' ');
    return out;
}

}  // namespace qv
