/*
 * Turns a file's bytes into a list of message views and writes a conversation back out from a
 * chosen message on. assign parses the whole text once into a flat outline and keeps views into
 * the text it owns. render then walks the members of each kept message again from those views, so
 * the Conversation must stay alive and unassigned while a view is in use. role_of and
 * write_message apply the same order, "role", then "type", then user, so a cut chosen by role
 * agrees with the roles written.
 */
#include "compact/conversation.hpp"

#include <unistd.h>

#include <optional>

#include "common/json.hpp"
#include "common/text.hpp"

namespace compact {

namespace {

// Empty when getcwd fails, for instance when the path does not fit the buffer; render then leaves
// "cwd" out.
std::string working_dir() {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return {};
    return qv::cut_field_utf8(buf, QV_CONV_PATH_MAX);
}

// part must be a view into text's own buffer, since the distance between the two pointers is the
// offset. For " []" the array's raw text starts at offset 1.
std::size_t offset_in(std::string_view text, std::string_view part) {
    return static_cast<std::size_t>(part.data() - text.data());
}

const char* kind_name(qv::json::Kind kind) {
    switch (kind) {
        case qv::json::Kind::null:
            return "null";
        case qv::json::Kind::boolean:
            return "a boolean";
        case qv::json::Kind::number:
            return "a number";
        case qv::json::Kind::string:
            return "a string";
        case qv::json::Kind::array:
            return "an array";
        case qv::json::Kind::object:
            return "an object";
        case qv::json::Kind::invalid:
            break;
    }
    return "not a value";
}

}  // namespace

bool Conversation::assign(FileText text, std::string* error) {
    // The old views go first, because replacing text_ unmaps the bytes they point to. After a
    // false return messages_ may hold the messages before the faulty one, so the contents count
    // only after true.
    messages_.clear();
    id_.clear();
    text_ = std::move(text);
    std::string_view all = text_.view();

    // One reading of the whole text: checked, with the members of the top
    // object and the elements of its arrays noted on the way.
    std::vector<qv::json::Node> outline;
    qv::json::Error err;
    auto fault = [&](std::string_view at, std::string what) {
        *error = qv::json::error_at(all, offset_in(all, at), std::move(what)).text();
        return false;
    };
    // Depth 0 is the top value, 1 its members, 2 the elements of an array member:
    // {"id":"x","messages":[{},{}]} gives depths 0, 1, 1, 2, 2.
    if (!qv::json::validate_outline(all, 2, &outline, &err)) {
        *error = err.text();
        return false;
    }
    const qv::json::Value& top = outline[0].value;
    if (!top.is_object())
        return fault(top.raw, std::string("the top level is ") + kind_name(top.kind) + ", not an object");

    // outline.size() stands for "not found yet", as no node can have that index.
    std::size_t list = outline.size();
    for (std::size_t i = 1; i < outline.size(); ++i) {
        const qv::json::Node& n = outline[i];
        if (n.depth != 1) continue;
        qv::json::Member member{n.raw_name, n.value};
        // An "id" that is not a string is passed over, so {"id": 7} leaves id_ empty. The first
        // "messages" counts, whatever its kind.
        if (member.named("id") && id_.empty() && n.value.is_string()) {
            id_ = qv::cut_field_utf8(*n.value.string(), QV_CONV_ID_MAX);
        } else if (member.named("messages") && list == outline.size()) {
            list = i;
        }
    }
    if (list == outline.size()) {
        *error = "the top-level object has no \"messages\" member";
        return false;
    }
    const qv::json::Value& messages = outline[list].value;
    if (!messages.is_array())
        return fault(messages.raw,
                     std::string("\"messages\" is ") + kind_name(messages.kind) + ", not an array");
    // The elements directly follow their array in the outline, so the first node of another depth
    // ends the list. An empty array gives no messages and is accepted.
    for (std::size_t i = list + 1; i < outline.size() && outline[i].depth == 2; ++i) {
        const qv::json::Value& m = outline[i].value;
        if (!m.is_object())
            return fault(m.raw, qv::strprintf("message %zu is %s, not an object", messages_.size() + 1,
                                              kind_name(m.kind)));
        messages_.push_back(m.raw);
    }
    cwd_ = working_dir();
    return true;
}

qv_role role_of(std::string_view message) {
    auto word = qv::json::member_string(message, "role");
    if (!word) word = qv::json::member_string(message, "type");
    return word ? qv_role_from_name(*word) : qv_role::user;
}

namespace {

// Writes one message: the store's fields in the store's layout, then every
// other member as it stands in the input.
void write_message(std::string& out, std::string_view raw) {
    // This order is the order of the output, whatever the order in the input; fields[k] belongs to
    // kTextFields[k].
    static constexpr const char* kTextFields[] = {"content", "tool_id", "tool_name", "tool_input"};
    std::optional<qv::json::Value> role, type, fields[4], is_error;
    std::vector<qv::json::Member> others;
    for (qv::json::Members members(raw); auto m = members.next();) {
        // The first member of a name counts; a later one of a name the
        // layout writes would only repeat it.
        auto take = [&](std::optional<qv::json::Value>& slot) {
            if (!slot) slot = m->value;
        };
        if (m->named("role")) {
            take(role);
            continue;
        }
        if (m->named("type")) take(type);  // also carried as it stands
        bool known = false;
        for (std::size_t k = 0; k < 4 && !known; ++k) {
            if (m->named(kTextFields[k])) {
                take(fields[k]);
                known = true;
            }
        }
        if (known) continue;
        // Kept aside and also put among the others: whether it is written there depends on the
        // role, which is known only after the last member.
        if (m->named("is_error")) {
            if (is_error) continue;
            is_error = m->value;
        }
        others.push_back(*m);
    }

    std::optional<std::string> word = role ? role->string() : std::nullopt;
    if (!word && type) word = type->string();
    qv_role r = word ? qv_role_from_name(*word) : qv_role::user;
    qv_conv_write_message_start(out, r);
    for (std::size_t k = 0; k < 4; ++k) {
        if (!fields[k]) continue;
        // A string is decoded and escaped anew; an array, object, number or null goes out as its
        // source text.
        if (fields[k]->is_string()) {
            qv_conv_write_string_field(out, kTextFields[k], *fields[k]->string());
        } else {
            qv_conv_write_json_field(out, kTextFields[k], fields[k]->raw);
        }
    }
    for (const qv::json::Member& m : others) {
        // A tool_result gets its is_error below as a plain boolean; writing this one too would
        // repeat the name.
        if (r == qv_role::tool_result && m.named("is_error")) continue;
        qv_conv_write_json_field(out, m.raw_name, m.value.raw);
    }
    if (r == qv_role::tool_result) {
        // Both true and "true" count as an error; a missing member or any other value gives false.
        bool error = is_error && (is_error->raw == "true" || is_error->string() == "true");
        qv_conv_write_json_field(out, "is_error", error ? "true" : "false");
    }
    qv_conv_write_message_end(out);
}

}  // namespace

std::string render(const Conversation& conv, std::size_t first) {
    std::string out;
    // Decoding and escaping again rarely makes a message longer than its
    // source text, so this is usually the only allocation.
    std::size_t estimate = 256 + conv.id().size() + conv.cwd().size();
    for (std::size_t i = first; i < conv.count(); ++i) estimate += conv.message(i).size() + 96;
    out.reserve(estimate);

    out += "{\n";
    if (!conv.id().empty()) {
        out += "  \"id\": ";
        qv::json::quote_append(out, conv.id());
        out += ",\n";
    }
    if (!conv.cwd().empty()) {
        out += "  \"cwd\": ";
        qv::json::quote_append(out, conv.cwd());
        out += ",\n";
    }
    out += "  \"messages\": [\n";
    for (std::size_t i = first; i < conv.count(); ++i) {
        // Compared with first, not 0, so that a render from message 1 does not open with a comma.
        if (i > first) out += ",\n";
        write_message(out, conv.message(i));
    }
    out += "\n  ]\n}\n";
    return out;
}

}  // namespace compact
