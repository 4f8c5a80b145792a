// Keyboard, SGR mouse and bracketed-paste sequences as xterm-compatible
// terminals send them.
#include "qv_term/input_decode.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "common/text.hpp"

namespace qv_term_detail {
namespace {

// What an escape sequence we do not know becomes: the control-letter form of
// the escape byte.
void unrecognised(qv_event* ev) {
    // Control letters are the byte plus 96, so escape, 27, gives 123, the code of "{".
    ev->kind = QV_EV_CHAR;
    std::strcpy(ev->text, "{");
    ev->modifiers = QV_MOD_CTRL;
}

// Turns one byte, plus the continuation bytes of a UTF-8 character, into a key event. Modifiers
// are added with |=, because decode_input may already have set Alt. The text gets no terminator in
// the branches that store single bytes, so the event must come in cleared, as qv_term_poll_event
// does. Tab, line feed and carriage return have to be tested before the general control range,
// which would otherwise make them Ctrl+I, Ctrl+J and Ctrl+M.
void decode_byte(ByteSource& src, unsigned char b, qv_event* ev) {
    if (b == 0) {
        ev->kind = QV_EV_CHAR;
        std::strcpy(ev->text, "@");
        ev->modifiers |= QV_MOD_CTRL;
    } else if (b == 9) {
        ev->kind = QV_EV_TAB;
    } else if (b == 10 || b == 13) {
        ev->kind = QV_EV_ENTER;
    } else if (b == 127) {
        ev->kind = QV_EV_BACKSPACE;
    } else if (b < 32) {
        ev->kind = QV_EV_CHAR;
        // Byte 1 gives 97, "a", and byte 26 gives 122, "z".
        ev->text[0] = static_cast<char>(b + 96);
        ev->modifiers |= QV_MOD_CTRL;
    } else {
        ev->kind = QV_EV_CHAR;
        ev->text[0] = static_cast<char>(b);
        int len = qv_utf8_seq_len(b);
        for (int i = 1; i < len; ++i) {
            int c = src.next(SEQUENCE_TIMEOUT_MS);
            // If the rest does not come in time, the event keeps the bytes read so far.
            if (c < 0) break;
            // A byte that cannot continue the character starts the next
            // input instead of being swallowed.
            if ((c & 0xC0) != 0x80) {
                src.unread(static_cast<unsigned char>(c));
                break;
            }
            ev->text[i] = static_cast<char>(c);
        }
    }
}

bool key_by_number(long n, qv_event* ev) {
    // The numbers skip 16 and 22, so function keys need a table rather than a subtraction. The
    // entries count up from QV_EV_F1, which needs the function key kinds to be consecutive: 15 is
    // F5, 24 is F12.
    static const struct {
        long number;
        int kind;
    } table[] = {
        {1, QV_EV_HOME},     {2, QV_EV_INSERT},  {3, QV_EV_DELETE},   {4, QV_EV_END},      {5, QV_EV_PAGEUP},
        {6, QV_EV_PAGEDOWN}, {15, QV_EV_F1 + 4}, {17, QV_EV_F1 + 5},  {18, QV_EV_F1 + 6},  {19, QV_EV_F1 + 7},
        {20, QV_EV_F1 + 8},  {21, QV_EV_F1 + 9}, {23, QV_EV_F1 + 10}, {24, QV_EV_F1 + 11},
    };
    for (const auto& k : table) {
        if (k.number == n) {
            ev->kind = k.kind;
            return true;
        }
    }
    return false;
}

// The leading decimal number of a text, at most nine digits' worth; -1 when
// it does not begin with a digit.
long leading_number(const std::string& s, std::size_t* pos = nullptr) {
    // *pos moves past the digits only on success. The cap lets callers narrow the result to int
    // without overflow.
    std::size_t i = pos ? *pos : 0;
    std::optional<long long> n = qv::scan_digits(s, &i);
    if (!n) return -1;
    if (pos) *pos = i;
    return static_cast<long>(std::min<long long>(*n, 999999999));
}

// Leaves the event untouched for an unknown letter, so the caller can go on to try other forms.
bool cursor_key(char c, qv_event* ev) {
    switch (c) {
        case 'A':
            ev->kind = QV_EV_UP;
            return true;
        case 'B':
            ev->kind = QV_EV_DOWN;
            return true;
        case 'C':
            ev->kind = QV_EV_RIGHT;
            return true;
        case 'D':
            ev->kind = QV_EV_LEFT;
            return true;
        case 'F':
            ev->kind = QV_EV_END;
            return true;
        case 'H':
            ev->kind = QV_EV_HOME;
            return true;
        default:
            return false;
    }
}

// Columns and rows arrive counted from 1 and are stored from 0: "<0;10;5M" gives column 9, row 4
// and action 17, a press of button 1; with a final "m" the action is 1.
void decode_mouse(const std::string& seq, qv_event* ev) {
    // "<flags;column;row" ending in M (press, motion, wheel) or m (release).
    std::size_t pos = 1;
    long numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        long n = leading_number(seq, &pos);
        numbers[i] = n < 0 ? 0 : n;
        if (pos < seq.size() && seq[pos] == ';') ++pos;
    }
    long flags = numbers[0];
    ev->kind = QV_EV_MOUSE;
    ev->column = static_cast<int>(numbers[1]) - 1;
    ev->row = static_cast<int>(numbers[2]) - 1;
    // The wheel is handled first because its low bit is a direction, not a button: 64 gives action
    // 4, 65 gives 5.
    if (flags & 64) {
        ev->mouse_action = 4 + static_cast<int>(flags & 1);
        return;
    }
    int button = static_cast<int>(flags & 3) + 1;
    // Motion is tested before the final letter, so flags 32 give action 33 whichever letter ends
    // the sequence.
    if (flags & 32) {
        ev->mouse_action = 32 + button;
    } else if (!seq.empty() && seq.back() == 'm') {
        ev->mouse_action = button;
    } else {
        ev->mouse_action = 16 + button;
    }
}

// Collects pasted bytes as they are, so line feeds and tabs in them do not turn into key events.
// The paste ends at the marker, or when no byte comes within PASTE_TIMEOUT_MS; what has arrived by
// then is still delivered.
void decode_paste(ByteSource& src, qv_event* ev) {
    static const char end_marker[] = "[201~";
    std::string text;
    text.reserve(4096);
    for (;;) {
        int c = src.next(PASTE_TIMEOUT_MS);
        if (c < 0) break;
        if (c != 27) {
            text.push_back(static_cast<char>(c));
            continue;
        }
        // An escape inside the paste: the end marker, or pasted text that
        // keeps the escape and the bytes after it.
        char tail[5];
        int n = 0;
        bool is_end = true;
        while (n < 5) {
            int d = src.next(SEQUENCE_TIMEOUT_MS);
            if (d < 0) {
                is_end = false;
                break;
            }
            // This escape may itself begin the end marker, so it goes back for the outer loop.
            // Escape, escape, "[201~" thus adds one escape to the text and then ends the paste.
            if (d == 27) {
                src.unread(27);
                is_end = false;
                break;
            }
            // The byte is stored before it is compared, so a mismatch is kept too: escape and
            // "[20x" return to the text complete.
            tail[n++] = static_cast<char>(d);
            if (d != end_marker[n - 1]) {
                is_end = false;
                break;
            }
        }
        if (is_end) break;
        text.push_back('\x1b');
        text.append(tail, static_cast<std::size_t>(n));
    }
    ev->kind = QV_EV_PASTE;
    ev->paste = std::move(text);
}

// Reads up to the final letter or "~", then picks the decoder by the shape of what was collected.
// The length limit stops the loop when no final byte turns up, and a timeout passes on whatever is
// there.
void decode_csi(ByteSource& src, qv_event* ev) {
    std::string seq;
    while (seq.size() < 30) {
        int c = src.next(SEQUENCE_TIMEOUT_MS);
        if (c < 0) break;
        seq.push_back(static_cast<char>(c));
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '~') break;
    }
    if (!seq.empty() && seq[0] == '<') {
        decode_mouse(seq, ev);
        return;
    }
    if (seq.size() == 1) {
        if (cursor_key(seq[0], ev)) return;
        if (seq[0] == 'Z') {
            ev->kind = QV_EV_TAB;
            ev->modifiers = QV_MOD_SHIFT;
            return;
        }
        unrecognised(ev);
        return;
    }
    if (seq.size() == 2 && seq[1] == '~') {
        if (!key_by_number(leading_number(seq), ev)) unrecognised(ev);
        return;
    }
    if (seq.size() >= 4 && seq[0] == '1' && seq[1] == ';' && seq[2] >= '1' && seq[2] <= '9') {
        // xterm's modifier parameter: its value minus one is the bit set.
        int mods = (seq[2] - '0') - 1;
        // For "1;5A" the value 5 gives 4, xterm's Ctrl bit, and "A" is the Up key.
        if (cursor_key(seq[3], ev)) {
            ev->modifiers = mods & (QV_MOD_SHIFT | QV_MOD_ALT | QV_MOD_CTRL);
            return;
        }
    }
    if (!seq.empty() && seq.back() == '~') {
        // The paste start has to be caught before the number lookup, whose table has no 200.
        if (seq.size() >= 4 && seq.compare(0, 4, "200~") == 0) {
            decode_paste(src, ev);
            return;
        }
        if (!key_by_number(leading_number(seq), ev)) unrecognised(ev);
        return;
    }
    unrecognised(ev);
}

}  // namespace

// Decodes one event from its first byte, pulling more from src as needed. The Escape key and the
// start of a sequence send the same byte, so only silence for SEQUENCE_TIMEOUT_MS after it tells
// them apart.
void decode_input(ByteSource& src, unsigned char first, qv_event* ev) {
    if (first != 27) {
        decode_byte(src, first, ev);
        return;
    }
    int next = src.next(SEQUENCE_TIMEOUT_MS);
    if (next < 0) {
        ev->kind = QV_EV_ESCAPE;
        return;
    }
    if (next == '[') {
        decode_csi(src, ev);
        return;
    }
    // This form brings F1 to F4, which the table in key_by_number does not hold.
    if (next == 'O') {
        int c = src.next(SEQUENCE_TIMEOUT_MS);
        switch (c) {
            case 'F':
                ev->kind = QV_EV_END;
                return;
            case 'H':
                ev->kind = QV_EV_HOME;
                return;
            case 'P':
                ev->kind = QV_EV_F1;
                return;
            case 'Q':
                ev->kind = QV_EV_F1 + 1;
                return;
            case 'R':
                ev->kind = QV_EV_F1 + 2;
                return;
            case 'S':
                ev->kind = QV_EV_F1 + 3;
                return;
            default:
                unrecognised(ev);
                return;
        }
    }
    // Escape before any other byte means Alt; escape and then byte 1 become Ctrl+Alt+"a".
    ev->modifiers |= QV_MOD_ALT;
    decode_byte(src, static_cast<unsigned char>(next), ev);
}

}  // namespace qv_term_detail
