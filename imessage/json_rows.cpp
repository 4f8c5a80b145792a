/*
 * Cuts the JSON text of a query result into rows and reads typed values out of them. walk_rows
 * passes on the text of one object at a time, and the field readers search that text afresh on
 * each call, so no parsed row is kept between them. message_text builds on text_field, falling
 * back from the text column to the decoded body.
 */
#include "imessage/json_rows.hpp"

#include "common/json.hpp"
#include "common/text.hpp"
#include "imessage/attributed_body.hpp"
#include "libqvutil/qv_log.hpp"

namespace imessage {

std::size_t walk_rows(std::string_view json, const std::function<void(std::string_view row)>& on_row) {
    std::size_t open = json.find('[');
    if (open == std::string_view::npos) return 0;
    std::size_t count = 0;
    for (qv::json::Elements rows(qv::json::value_at(json, open)); auto row = rows.next();) {
        if (!row->complete) break;  // a row cut off by the end of the output
        // Skipped without being counted: [{"a":1}, 2, {"a":2}] hands out two rows.
        if (!row->is_object()) continue;
        on_row(row->raw);
        ++count;
    }
    return count;
}

std::optional<std::string> text_field(std::string_view row, std::string_view key, std::size_t max_bytes) {
    auto value = qv::json::member(row, key);
    if (!value) return std::nullopt;
    return value->string(max_bytes);
}

std::int64_t number_field(std::string_view row, std::string_view key) {
    auto value = qv::json::member(row, key);
    if (!value || value->is_string()) return -1;
    return value->integer().value_or(0);
}

std::optional<std::string> message_text(std::string_view row, std::size_t max_bytes) {
    auto text = text_field(row, "text", max_bytes);
    if (text && !text->empty()) return text;
    // The whole archive, however long: a cut one would not decode.
    auto hex = text_field(row, "body", SIZE_MAX);
    if (!hex || hex->empty()) return std::nullopt;
    std::string why = "not hexadecimal";
    std::optional<std::string> decoded;
    // When from_hex fails the decoder does not run, so why still says "not hexadecimal" in the log
    // line below.
    if (auto blob = from_hex(*hex)) decoded = attributed_body_text(*blob, &why);
    if (!decoded) {
        QV_LOG_DEBUG("attributedBody of message %lld gives no text: %s",
                     static_cast<long long>(number_field(row, "ROWID")), why.c_str());
        return std::nullopt;
    }
    return qv::cut_field_utf8(*decoded, max_bytes);
}

}  // namespace imessage
