// How many terminal cells UTF-8 text takes: the lengths of sequences and the
// display widths of characters (East Asian wide and full-width characters
// and emoji take two). The dashboard lays out its screen with these, and
// tables of outside names are padded with them.
#pragma once

#include <string>
#include <string_view>

// The length of a sequence from its lead byte (1 for ASCII and for invalid
// lead bytes); the display width of the first character of a text (0 for
// empty text); the display width of a whole text.
int qv_utf8_seq_len(unsigned char lead);
int qv_utf8_char_width(std::string_view text);
int qv_utf8_text_width(std::string_view text);

namespace qv {

// text followed by as many spaces as it takes to fill `cells` display cells
// (none when it fills them already): printf's "%-Ns" counted in cells.
std::string pad_to_width(std::string_view text, int cells);

}  // namespace qv
