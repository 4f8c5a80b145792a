#include "imessage/json_rows.hpp"

#include "common/json.hpp"

namespace imessage {

std::size_t walk_rows(std::string_view json, const std::function<void(std::string_view row)>& on_row) {
    std::size_t open = json.find('[');
    if (open == std::string_view::npos) return 0;
    std::size_t count = 0;
    for (qv::json::Elements rows(qv::json::value_at(json, open)); auto row = rows.next();) {
        if (!row->complete) break;  // a row cut off by the end of the output
        if (!row->is_object()) continue;
        on_row(row->raw);
        ++count;
    }
    return count;
}

std::optional<std::string> text_field(std::string_view row, std::string_view key) {
    auto value = qv::json::member(row, key);
    if (!value) return std::nullopt;
    return value->string(kTextFieldMax);
}

std::int64_t number_field(std::string_view row, std::string_view key) {
    auto value = qv::json::member(row, key);
    if (!value || value->is_string()) return -1;
    return value->integer().value_or(0);
}

}  // namespace imessage
