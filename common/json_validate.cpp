// The strict half of the JSON module: is a text one JSON value, and if not,
// what is wrong and where.
#include <algorithm>
#include <cctype>
#include <vector>

#include "common/json.hpp"
#include "common/json_scan.hpp"
#include "common/text.hpp"

namespace qv::json {

namespace {

// Exactly the four blanks JSON allows. std::isspace would also take vertical tab and form feed,
// and depends on the locale.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A byte of the text as an error message shows it: printable ASCII in
// quotes, anything else as a hexadecimal number (the text may come from
// anywhere and the message may reach a terminal).
std::string shown(char c) {
    // Without the cast, a byte from 0x80 up would be negative where char is signed and would print
    // as a long run of f digits. Here 0xC3 reads as "byte 0xc3".
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) return std::string("'") + c + "'";
    return strprintf("byte 0x%02x", b);
}

// One pass over the text with a single cursor, i_. Each parsing step either moves it past what it
// accepted or leaves it on the offending byte and calls fail(), which reports that position.
class Validator {
  public:
    // With no outline the listed depth becomes -1, so note_start and note_end return before they
    // touch the null pointer.
    Validator(std::string_view text, Error* err, int outline_depth, std::vector<Node>* outline)
        : t_(text), err_(err), outline_depth_(outline ? outline_depth : -1), outline_(outline) {}

    // Blanks around the value are allowed, but a second value is not: "1 2" fails at the 2.
    bool run() {
        skip_blanks();
        if (ended()) return fail("the text holds no JSON value");
        if (!document()) return false;
        skip_blanks();
        if (!ended()) return fail("unexpected " + shown(t_[i_]) + " after the JSON value");
        return true;
    }

  private:
    // Returns false so that callers can write "return fail(...)". The error is placed at i_, so a
    // caller must set the cursor first. With a null err_ just the verdict is left.
    bool fail(std::string what) {
        if (err_) *err_ = error_at(t_, i_, std::move(what));
        return false;
    }

    void skip_blanks() {
        while (i_ < t_.size() && is_blank(t_[i_])) ++i_;
    }
    bool ended() const { return i_ >= t_.size(); }

    // Outline: a value at a depth that is listed begins here; a listed
    // container gets its end when it closes.
    void note_start(int depth, Kind kind) {
        // Depth 0 is the outermost value, so a limit of 1 lists it and its direct members or
        // elements.
        if (depth > outline_depth_) return;
        Node node;
        node.depth = depth;
        node.value.kind = kind;
        // An empty view that marks where the value begins; note_end later stretches it to its full
        // length.
        node.value.raw = t_.substr(i_, 0);
        node.raw_name = pending_name_;
        outline_->push_back(node);
    }
    // Must run once i_ is past the value and with the same depth as its note_start. For " [1]" the
    // view starts at offset 1 and i_ is 4, so raw becomes the 3 bytes "[1]". The entry is found by
    // index because push_back may move the vector's storage.
    void note_end(int depth, std::size_t start_index) {
        if (depth > outline_depth_) return;
        Value& v = (*outline_)[start_index].value;
        v.raw = std::string_view(v.raw.data(), static_cast<std::size_t>(t_.data() + i_ - v.raw.data()));
    }

    // One value and everything nested in it, without recursion: in_object
    // records whether each open container is an object, open_node where its
    // outline entry is.
    bool document() {
        int depth = 0;
        // Slots 0 to depth - 1 describe the containers now open; those above hold leftovers or
        // nothing.
        bool in_object[kMaxDepth];
        std::size_t open_node[kMaxDepth];
        std::size_t start = 0;
    value:
        skip_blanks();
        if (ended())
            return fail(depth ? "the text ends where a value should be" : "the text holds no JSON value");
        // The index that note_start will fill if it lists this value. For an unlisted depth the
        // number goes unused, because note_end returns first.
        start = outline_ ? outline_->size() : 0;
        switch (t_[i_]) {
            case '{':
            case '[': {
                // Must come before the writes below, which would otherwise run past the end of
                // both arrays.
                if (depth == kMaxDepth) return fail("nesting deeper than 512 levels");
                bool object = t_[i_] == '{';
                note_start(depth, object ? Kind::object : Kind::array);
                in_object[depth] = object;
                open_node[depth] = start;
                ++depth;
                ++i_;
                skip_blanks();
                // An empty container has to be caught here, since the value step does not accept a
                // closing bracket. That is also what rejects a trailing comma: in "[1,]" the comma
                // leads to the value step, which finds ']'.
                if (!ended() && t_[i_] == (object ? '}' : ']')) {
                    ++i_;
                    // Step back out first, so that depth is again the one the container was opened
                    // at, both for its slot and for the outline check.
                    --depth;
                    note_end(depth, open_node[depth]);
                    goto after;
                }
                if (object) goto name;
                // Elements have no name; without this the first one would inherit the name of the
                // member that holds the array.
                pending_name_ = {};
                goto value;
            }
            case '"':
                note_start(depth, Kind::string);
                if (!string()) return false;
                break;
            case 't':
            case 'f':
                note_start(depth, Kind::boolean);
                if (!literal(t_[i_] == 't' ? "true" : "false")) return false;
                break;
            case 'n':
                note_start(depth, Kind::null);
                if (!literal("null")) return false;
                break;
            default:
                // Words in capitals end up here too: "True" fails at the 'T'.
                if (t_[i_] != '-' && !is_digit(t_[i_]))
                    return fail("expected a value, found " + shown(t_[i_]));
                note_start(depth, Kind::number);
                if (!number()) return false;
                break;
        }
        note_end(depth, start);
    after:
        // The outermost value is complete. What follows it is left for run() to judge.
        if (depth == 0) return true;
        skip_blanks();
        // The innermost open container decides what may follow: another member, another element or
        // its own closing bracket.
        if (in_object[depth - 1]) {
            if (ended()) return fail("the text ends inside an object");
            if (t_[i_] == ',') {
                ++i_;
                goto name;
            }
            if (t_[i_] != '}') return fail("expected ',' or '}' after a member, found " + shown(t_[i_]));
        } else {
            if (ended()) return fail("the text ends inside an array");
            if (t_[i_] == ',') {
                ++i_;
                pending_name_ = {};
                goto value;
            }
            if (t_[i_] != ']') return fail("expected ',' or ']' after an element, found " + shown(t_[i_]));
        }
        // The container is closed and is itself a finished value, so go round again for the one
        // that encloses it. "]]]" unwinds one level per turn.
        ++i_;
        --depth;
        note_end(depth, open_node[depth]);
        goto after;
    name:
        skip_blanks();
        if (ended()) return fail("the text ends inside an object");
        if (t_[i_] != '"') return fail("expected a member name in double quotes, found " + shown(t_[i_]));
        {
            std::size_t name_start = i_;
            if (!string()) return false;
            // The text between the quotes, with escapes left as written. For "ab" with its opening
            // quote at 5, i_ is 9 afterwards and the length is 9 - 5 - 2 = 2.
            pending_name_ = t_.substr(name_start + 1, i_ - name_start - 2);
        }
        skip_blanks();
        if (ended()) return fail("the text ends inside an object");
        if (t_[i_] != ':') return fail("expected ':' after a member name, found " + shown(t_[i_]));
        ++i_;
        goto value;
    }

    bool string() {
        detail::StringScan s = detail::scan_string(t_, i_, /*check=*/true);
        switch (s.result) {
            case detail::StringScan::Result::closed:
                i_ = s.at;
                return true;
            case detail::StringScan::Result::not_closed:
                // i_ has not moved, so the error points at the opening quote rather than at the
                // end of the text.
                return fail("the string that starts here is not closed");
            case detail::StringScan::Result::control:
                i_ = s.at;
                return fail("control character " + shown(t_[i_]) + " inside a string (write it escaped)");
            case detail::StringScan::Result::bad_escape:
                i_ = s.at;
                if (i_ + 1 < t_.size() && t_[i_ + 1] == 'u')
                    return fail("\\u must be followed by four hexadecimal digits");
                return fail("invalid escape \\" + shown(t_[i_ + 1]) + " inside a string");
        }
        return false;
    }

    bool literal(std::string_view word) {
        // Compares just the length of the word. In "truex" the first four bytes pass, and the step
        // after the value then rejects the 'x'.
        if (t_.substr(i_, word.size()) != word) {
            std::size_t end = i_;
            // Gathers at most 16 letters for the message, so a long run of them cannot flood it.
            // i_ stays at the start of the word.
            while (end < t_.size() && end - i_ < 16 && std::isalpha(static_cast<unsigned char>(t_[end])))
                ++end;
            return fail("unknown word '" + std::string(t_.substr(i_, end - i_)) + "', expected a value");
        }
        i_ += word.size();
        return true;
    }

    bool digits() {
        std::size_t start = i_;
        while (!ended() && is_digit(t_[i_])) ++i_;
        return i_ > start;
    }

    // Follows the JSON grammar: "-0.5e+3" passes, while "01", ".5", "1." and "1e" do not. It
    // checks the form and converts nothing, so size and precision are no concern here.
    bool number() {
        if (t_[i_] == '-') ++i_;
        if (!ended() && t_[i_] == '0') {
            ++i_;
            if (!ended() && is_digit(t_[i_])) return fail("a number must not start with 0");
        } else if (!digits()) {
            return fail("a number needs digits");
        }
        if (!ended() && t_[i_] == '.') {
            ++i_;
            if (!digits()) return fail("a number needs digits after its decimal point");
        }
        if (!ended() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (!ended() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (!digits()) return fail("a number needs digits in its exponent");
        }
        return true;
    }

    std::string_view t_;
    // The next byte to read; after a failure, the position reported.
    std::size_t i_ = 0;
    Error* err_;
    int outline_depth_;
    std::vector<Node>* outline_;
    std::string_view pending_name_;  // the name of the member whose value comes next
};

}  // namespace

// Scans from the start of the text to find line and column, a cost paid just when there is an
// error to report. An offset past the end is clamped to the end.
Error error_at(std::string_view text, std::size_t offset, std::string what) {
    Error e;
    e.offset = std::min(offset, text.size());
    e.what = std::move(what);
    for (std::size_t k = 0; k < e.offset; ++k) {
        auto b = static_cast<unsigned char>(text[k]);
        if (b == '\n') {
            ++e.line;
            e.column = 1;
        } else if ((b & 0xC0) != 0x80) {
            ++e.column;  // columns count characters, not bytes
        }
    }
    return e;
}

std::string Error::text() const {
    return strprintf("%s at line %zu, column %zu (byte %zu)", what.c_str(), line, column, offset);
}

bool validate(std::string_view text, Error* err) {
    return Validator(text, err, -1, nullptr).run();
}

// The raw views in the outline point into text, which must outlive them. outline must not be null;
// err may be.
bool validate_outline(std::string_view text, int max_depth, std::vector<Node>* outline, Error* err) {
    outline->clear();
    if (Validator(text, err, max_depth, outline).run()) return true;
    // A failure can leave containers whose end was not recorded, so no partial outline is handed
    // out.
    outline->clear();
    return false;
}

}  // namespace qv::json
