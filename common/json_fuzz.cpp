// Feeds arbitrary bytes to the JSON module: the validator and the navigator
// must never crash or read outside the text; every span they hand out lies
// inside it; what the validator accepts, the navigator walks whole, and the
// compact form of it is valid JSON of valid UTF-8; every decoded string
// written again reads back as the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"

namespace {

std::string_view text_of;

void inside(std::string_view span) {
    if (span.data() < text_of.data() || span.data() + span.size() > text_of.data() + text_of.size())
        std::abort();
}

void check_string(const qv::json::Value& v) {
    std::string decoded = *v.string();
    if (qv::utf8_scrub(decoded) != decoded) std::abort();  // always valid UTF-8
    std::string doc = "[" + qv::json::quote(decoded) + "]";
    if (!qv::json::validate(doc)) std::abort();
    qv::json::Elements e(qv::json::first_value(doc));
    if (e.next()->string() != decoded) std::abort();
    auto cut = v.string(7);
    if (cut->size() > 7 || !decoded.starts_with(*cut)) std::abort();
}

// Walks a value and everything in it, to a bounded depth.
void walk(const qv::json::Value& v, int depth) {
    inside(v.raw);
    if (depth > 40) return;
    switch (v.kind) {
        case qv::json::Kind::string:
            check_string(v);
            break;
        case qv::json::Kind::number:
            v.integer();
            break;
        case qv::json::Kind::object:
            for (qv::json::Members m(v); auto item = m.next();) {
                inside(item->raw_name);
                item->name();
                walk(item->value, depth + 1);
            }
            break;
        case qv::json::Kind::array:
            for (qv::json::Elements e(v); auto item = e.next();) walk(*item, depth + 1);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    text_of = text;
    qv::json::Error err;
    bool valid = qv::json::validate(text, &err);
    if (!valid && err.offset > size) std::abort();

    std::vector<qv::json::Node> outline;
    if (qv::json::validate_outline(text, 2, &outline) != valid) std::abort();
    for (const auto& node : outline) {
        inside(node.value.raw);
        inside(node.raw_name);
    }

    walk(qv::json::first_value(text), 0);
    for (std::size_t at = 0; at < size; ++at) {
        if (text[at] == '{' || text[at] == '[') {
            std::size_t end = qv::json::container_end(text, at);
            if (end != std::string_view::npos && (end <= at || end > size)) std::abort();
        } else if (text[at] == '"') {
            std::size_t end = qv::json::string_end(text, at);
            if (end != std::string_view::npos && (end <= at || end > size)) std::abort();
        }
    }

    if (valid) {
        qv::json::Value top = qv::json::first_value(text);
        if (!top.complete) std::abort();
        if (outline.empty() || outline[0].value.raw != top.raw) std::abort();
        std::string compact;
        qv::json::compact_append(compact, top.raw);
        if (!qv::json::validate(compact) || qv::utf8_scrub(compact) != compact) std::abort();
        if (compact.find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
