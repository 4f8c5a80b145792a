// The suite's one JSON module: the escaping rule every writer shares, a
// strict validator that says what is wrong and where, and a navigator that
// hands out members, elements and values as spans of the text they come
// from, so a value can be carried over byte for byte and nothing is copied
// until a caller asks for a decoded string or a number.
//
// Navigation never reads past the text and never descends by accident: the
// members of an object are its own, found by walking it member by member and
// stepping over nested values whole. On text that is not valid JSON it does
// what it can: it stops at the first thing that does not fit, and a value cut
// off by the end of the text runs to the end (marked as not complete). Code
// that must refuse invalid input validates first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// ---- Writing ---------------------------------------------------------------

// The escaping rule: a backslash before " and \, \n \r \t for line feed,
// carriage return and tab, \u00XX for the other bytes below 0x20; every
// other byte is copied as it is.
void json_escape_append(std::string& out, std::string_view text);
std::string json_escape(std::string_view text);

// The escaped form of text, cut so it is at most max_bytes long and never
// ends inside an escape sequence or a UTF-8 character.
std::string json_escape_cut(std::string_view text, std::size_t max_bytes, bool* was_cut = nullptr);

namespace json {

// Appends text as a quoted JSON string (the escaping rule above).
void quote_append(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// quote_append for text that may hold anything: bytes that are not UTF-8 are
// written as U+FFFD, so the result is valid JSON of valid UTF-8.
void quote_utf8_append(std::string& out, std::string_view text);

// ---- Validating ------------------------------------------------------------

// Where and why a text is not JSON. offset counts bytes from the start of
// the text; line and column count from 1 (the column in bytes).
struct Error {
    std::size_t offset = 0;
    std::size_t line = 1;
    std::size_t column = 1;
    std::string what;

    // "<what> at line L, column C (byte O)".
    std::string text() const;
};

// The Error for a fault that a caller finds at text[offset] (a value of the
// wrong kind, say), with its line and column.
Error error_at(std::string_view text, std::size_t offset, std::string what);

// Nesting deeper than this is refused, so hostile input cannot exhaust the
// stack of anything that walks it.
inline constexpr int kMaxDepth = 512;

// True when text is exactly one JSON value (RFC 8259), blanks around it
// allowed. Bytes of strings are not checked for UTF-8: readers replace what
// is not. On failure *err (when given) tells the first fault.
bool validate(std::string_view text, Error* err = nullptr);

// ---- Values ----------------------------------------------------------------

enum class Kind : std::uint8_t { invalid, null, boolean, number, string, array, object };

// One value of a text: its kind and the bytes that hold it, from its first
// byte to its last ("\"a\\n\"", "12.5", "{...}").
struct Value {
    Kind kind = Kind::invalid;
    std::string_view raw;
    bool complete = true;  // false: cut off by the end of the text

    bool is_string() const { return kind == Kind::string; }
    bool is_object() const { return kind == Kind::object; }
    bool is_array() const { return kind == Kind::array; }

    // The decoded text of a string: every escape decoded (\uXXXX with
    // surrogate pairs as one character), anything that is no character (a
    // lone surrogate, a \u without four hexadecimal digits, bytes that are
    // not UTF-8) as U+FFFD. At most max_bytes bytes, never a character
    // split. None for other kinds.
    std::optional<std::string> string(std::size_t max_bytes = SIZE_MAX) const;

    // The integer of a number: a fraction is cut toward zero, an exponent
    // applied, values beyond 64 bits saturate. None for other kinds.
    std::optional<std::int64_t> integer() const;

    // true or false; none for other kinds.
    std::optional<bool> boolean() const;
};

// The value that starts at text[pos] (blanks before it skipped); an invalid
// value with an empty span when none starts there.
Value value_at(std::string_view text, std::size_t pos = 0);

// The first value of text (blanks before it skipped).
inline Value first_value(std::string_view text) {
    return value_at(text, 0);
}

// ---- Outlines ----------------------------------------------------------------

// One value of a validated text with its place: its depth (0 for the top
// value, 1 for its members or elements, ...) and, when it is the value of a
// member, that member's name as written (escapes not decoded).
struct Node {
    int depth = 0;
    std::string_view raw_name;
    Value value;
};

// validate() that also lists every value down to max_depth in document order,
// so a large document is read once: a caller finds the members of the top
// object and the elements of its arrays without walking them again. The
// outline is left empty when the text is not valid.
bool validate_outline(std::string_view text, int max_depth, std::vector<Node>* outline, Error* err = nullptr);

// ---- Objects and arrays ------------------------------------------------------

// One member of an object: its name as written (between the quotes, escapes
// not decoded) and its value.
struct Member {
    std::string_view raw_name;
    Value value;

    // The name decoded (the same rules as Value::string).
    std::string name() const;
    // Compares the decoded name with a plain name.
    bool named(std::string_view name) const;
};

// Walks the members of an object value in order. Usage:
//   for (Members m(object); auto member = m.next();) ...
class Members {
  public:
    explicit Members(const Value& object);
    // The next member, or none at the end of the object (or at the first
    // thing that does not fit there).
    std::optional<Member> next();

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

// Walks the elements of an array value in order, like Members.
class Elements {
  public:
    explicit Elements(const Value& array);
    std::optional<Value> next();

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

// The value of the first member called name of an object value; none when
// there is no such member or the value is not an object.
std::optional<Value> member(const Value& object, std::string_view name);

// The same for the object that text begins with (blanks before it skipped).
std::optional<Value> member(std::string_view text, std::string_view name);

// Shortcuts for the common reads of a member: none when it is missing or of
// another kind.
std::optional<std::string> member_string(const Value& object, std::string_view name,
                                         std::size_t max_bytes = SIZE_MAX);
std::optional<std::int64_t> member_integer(const Value& object, std::string_view name);

// ---- Strings and raw values ------------------------------------------------------

// Decodes the body of a string (the bytes between its quotes) into out, as
// Value::string does: at most max_bytes bytes, characters whole. A backslash
// at the very end of body stays.
void decode_append(std::string& out, std::string_view body, std::size_t max_bytes = SIZE_MAX);

// The position just after the string whose opening quote is at text[open],
// or npos when the text ends before it closes.
std::size_t string_end(std::string_view text, std::size_t open);

// The position just after the object or array that opens at text[open],
// counting brackets outside strings only, or npos when the text ends before
// it closes.
std::size_t container_end(std::string_view text, std::size_t open);

// A valid JSON value written again without the blanks between its tokens
// and with every byte that is not UTF-8 inside its strings replaced by
// U+FFFD: one line of valid UTF-8 that means the same. Appended to out.
void compact_append(std::string& out, std::string_view valid_value);

}  // namespace json
}  // namespace qv
