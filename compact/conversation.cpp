#include "compact/conversation.hpp"

#include <unistd.h>

#include "common/json.hpp"
#include "common/text.hpp"
#include "libqvutil/qv_conversation.hpp"

namespace compact {

namespace {

std::string working_dir() {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return {};
    return qv::cut_field_utf8(buf, QV_CONV_PATH_MAX);
}

}  // namespace

void Conversation::assign(FileText text) {
    messages_.clear();
    text_ = std::move(text);
    id_ = qv::cut_field_utf8(qv_json_get_string(text_.view(), "id").value_or(""), QV_CONV_ID_MAX);
    cwd_ = working_dir();
    messages_ = qv_conv_scan(text_.view());
}

std::size_t cut_point(const Conversation& conv, long long keep) {
    std::size_t count = conv.count();
    if (keep <= 0 || static_cast<unsigned long long>(keep) >= count) return 0;
    std::size_t cut = count - static_cast<std::size_t>(keep);
    while (cut > 0 && qv_conv_read_role(conv.message(cut)) == qv_role::tool_result) --cut;
    return cut;
}

std::string render(const Conversation& conv, std::size_t first) {
    std::string out;
    // Decoding and escaping again rarely makes a message longer than its
    // source text, so this is usually the only allocation.
    std::size_t estimate = 256 + conv.id().size() + conv.cwd().size();
    for (std::size_t i = first; i < conv.count(); ++i) estimate += conv.message(i).size() + 96;
    out.reserve(estimate);

    out += "{\n";
    if (!conv.id().empty()) {
        out += "  \"id\": \"";
        qv::json_escape_append(out, conv.id());
        out += "\",\n";
    }
    if (!conv.cwd().empty()) {
        out += "  \"cwd\": \"";
        qv::json_escape_append(out, conv.cwd());
        out += "\",\n";
    }
    out += "  \"messages\": [\n";
    for (std::size_t i = first; i < conv.count(); ++i) {
        if (i > first) out += ",\n";
        qv_conv_write_message(out, qv_conv_read_message(conv.message(i)));
    }
    out += "\n  ]\n}\n";
    return out;
}

}  // namespace compact
