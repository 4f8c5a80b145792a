// The hot path of every reader of the JSON module, inline so the compiler
// folds it into its callers: a scan of a large log walks millions of members.
#pragma once

// Included by common/json.hpp only.

namespace qv::json {

namespace detail {
inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace detail

// The scan runs with its check off, so control bytes and unknown escapes are passed over and the
// result is either closed or not closed. For "ab" with open at 0 it gives 4, one past the closing
// quote.
inline std::size_t string_end(std::string_view text, std::size_t open) {
    detail::StringScan s = detail::scan_string(text, open, /*check=*/false);
    return s.result == detail::StringScan::Result::closed ? s.at : std::string_view::npos;
}

// The first character alone decides the kind, and the content is not judged: tru is a boolean and
// 12abc a number.
inline Value value_at(std::string_view text, std::size_t pos) {
    while (pos < text.size() && detail::is_blank(text[pos])) ++pos;
    Value v;
    if (pos >= text.size()) return v;
    char c = text[pos];
    std::size_t end = pos;
    switch (c) {
        case '"': {
            v.kind = Kind::string;
            detail::StringScan scan = detail::scan_string(text, pos, /*check=*/false);
            end = scan.result == detail::StringScan::Result::closed ? scan.at : std::string_view::npos;
            v.plain = scan.plain;
            break;
        }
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
            else if (c == '-' || detail::is_digit(c))
                v.kind = Kind::number;
            else
                return v;
            // A bare word runs to the next blank or delimiter. One that reaches the end of the
            // text keeps complete true, since nothing tells whether more was to follow.
            while (end < text.size() && !detail::is_blank(text[end]) && text[end] != ',' &&
                   text[end] != '}' && text[end] != ']' && text[end] != ':')
                ++end;
            break;
    }
    // Strings and containers both report a missing end as npos; the value then takes the rest of
    // the text.
    if (end == std::string_view::npos) {
        end = text.size();
        v.complete = false;
    }
    v.raw = text.substr(pos, end - pos);
    return v;
}

inline bool Member::named(std::string_view name) const {
    if (raw_name == name) return true;
    // Decoding never makes a name longer; only an escaped name can still match.
    if (raw_name.size() < name.size() || raw_name.find('\\') == std::string_view::npos) return false;
    return this->name() == name;
}

inline std::optional<Member> Members::next() {
    if (done_) return std::nullopt;
    auto skip = [&] {
        while (pos_ < text_.size() && (detail::is_blank(text_[pos_]) || text_[pos_] == ',')) ++pos_;
    };
    // Commas are skipped like blanks, so the walk does not judge how members are separated.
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
    // Both quotes are left out: in {"ab":1 the name opens at 1 and name_end is 5, so two bytes are
    // taken from 2.
    m.raw_name = text_.substr(pos_ + 1, name_end - pos_ - 2);
    pos_ = name_end;
    while (pos_ < text_.size() && detail::is_blank(text_[pos_])) ++pos_;
    if (pos_ >= text_.size() || text_[pos_] != ':') {
        done_ = true;
        return std::nullopt;
    }
    m.value = value_at(text_, pos_ + 1);
    if (m.value.kind == Kind::invalid) {
        done_ = true;
        return std::nullopt;
    }
    // raw is a span of text_, so pointer subtraction gives its offset, including any blanks
    // value_at skipped after the colon.
    pos_ = static_cast<std::size_t>(m.value.raw.data() - text_.data()) + m.value.raw.size();
    // A cut-off value is still handed out; the next call then returns none.
    if (!m.value.complete) done_ = true;
    return m;
}

}  // namespace qv::json
