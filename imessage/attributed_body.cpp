#include "imessage/attributed_body.hpp"

#include <cstdint>

#include "common/text.hpp"

namespace imessage {

namespace {

constexpr std::string_view kHeader("\x04\x0bstreamtyped", 13);
// How far after the string's class name its value may start: the class
// version and the reference that ends the class chain come first.
constexpr std::size_t kValueWindow = 16;

// Where a class name stands from `from` on: the archive writes it as its
// length in one byte and the name.
std::size_t find_class(std::string_view blob, std::size_t from, std::string_view name) {
    std::string key(1, static_cast<char>(name.size()));
    key += name;
    return blob.find(key, from);
}

// The first of two class names from `from` on; *name_size gets its length.
std::size_t find_either(std::string_view blob, std::size_t from, std::string_view a, std::string_view b,
                        std::size_t* name_size) {
    std::size_t at_a = find_class(blob, from, a), at_b = find_class(blob, from, b);
    *name_size = at_a <= at_b ? a.size() : b.size();
    return std::min(at_a, at_b);
}

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = qv::utf8_char_length(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::uint32_t little_endian(std::string_view bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

}  // namespace

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = qv::hex_digit_value(hex[i]), lo = qv::hex_digit_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

std::optional<std::string> attributed_body_text(std::string_view blob, std::string* why) {
    auto fail = [why](const char* reason) -> std::optional<std::string> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (!blob.starts_with(kHeader)) return fail("not a typedstream");
    std::size_t name_size = 0;
    std::size_t at =
        find_either(blob, kHeader.size(), "NSMutableAttributedString", "NSAttributedString", &name_size);
    if (at == std::string_view::npos) return fail("no attributed string");
    at = find_either(blob, at + 1 + name_size, "NSString", "NSMutableString", &name_size);
    if (at == std::string_view::npos) return fail("no string object");
    at += 1 + name_size;
    // The value's type: a one-character type string "+".
    std::size_t type = blob.substr(at, kValueWindow).find("\x01+");
    if (type == std::string_view::npos) return fail("no string value");
    at += type + 2;
    if (at >= blob.size()) return fail("cut short");
    auto form = static_cast<unsigned char>(blob[at++]);
    std::size_t length_bytes = form == 0x81 ? 2 : form == 0x82 ? 4 : 0;
    std::uint64_t length = form;
    if (form > 0x82) return fail("unknown length form");
    if (length_bytes > 0) {
        if (blob.size() - at < length_bytes) return fail("cut short");
        length = little_endian(blob.substr(at, length_bytes));
        at += length_bytes;
    }
    if (length > blob.size() - at) return fail("cut short");
    std::string_view text = blob.substr(at, static_cast<std::size_t>(length));
    if (!valid_utf8(text)) return fail("not UTF-8");
    return std::string(text);
}

}  // namespace imessage
