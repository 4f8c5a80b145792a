#include "compact/cut.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "common/json.hpp"
#include "common/terminal_text.hpp"
#include "common/text.hpp"

namespace compact {

namespace {

// The role and tool_id of each message, read once and only when asked for:
// the cut looks at a few messages near the end of large conversations.
class Pairing {
  public:
    explicit Pairing(const Conversation& conv) : conv_(conv), info_(conv.count()) {}

    qv_role role(std::size_t i) { return get(i).role; }
    const std::string& tool_id(std::size_t i) { return get(i).tool_id; }

    // The first index from which the kept part holds every tool_use that a
    // kept tool_result answers, when that means cutting earlier than cut.
    std::optional<std::size_t> earlier_cut(std::size_t cut) {
        std::unordered_set<std::string> calls, wanted;
        for (std::size_t i = cut; i < conv_.count(); ++i) {
            if (tool_id(i).empty()) continue;
            if (role(i) == qv_role::tool_use) calls.insert(tool_id(i));
            if (role(i) == qv_role::tool_result && !calls.contains(tool_id(i))) wanted.insert(tool_id(i));
        }
        std::optional<std::size_t> earliest;
        for (std::size_t i = cut; i-- > 0 && !wanted.empty();) {
            if (role(i) == qv_role::tool_use && wanted.erase(tool_id(i)) > 0) earliest = i;
        }
        return earliest;
    }

  private:
    struct Info {
        bool read = false;
        qv_role role = qv_role::user;
        std::string tool_id;
    };

    const Info& get(std::size_t i) {
        Info& info = info_[i];
        if (!info.read) {
            info.read = true;
            std::string_view raw = conv_.message(i);
            info.role = role_of(raw);
            info.tool_id = qv::json::member_string(raw, "tool_id").value_or("");
        }
        return info;
    }

    const Conversation& conv_;
    std::vector<Info> info_;
};

std::size_t before_results(Pairing& p, std::size_t cut) {
    while (cut > 0 && p.role(cut) == qv_role::tool_result) --cut;
    return cut;
}

}  // namespace

std::size_t cut_point(const Conversation& conv, long long keep) {
    std::size_t count = conv.count();
    if (keep <= 0 || static_cast<unsigned long long>(keep) >= count) return 0;
    Pairing p(conv);
    std::size_t cut = before_results(p, count - static_cast<std::size_t>(keep));
    // Each step moves the cut earlier, so this ends.
    while (cut > 0) {
        auto earlier = p.earlier_cut(cut);
        if (!earlier) break;
        cut = before_results(p, *earlier);
    }
    return cut;
}

std::vector<std::string> unpaired_calls(const Conversation& conv, std::size_t first) {
    Pairing p(conv);
    std::vector<std::string> faults;
    std::unordered_set<std::string> calls;
    std::unordered_map<std::string, std::size_t> open;  // tool_id -> message of the call still unanswered
    std::vector<std::size_t> pending;                   // unanswered calls, in order
    for (std::size_t i = first; i < conv.count(); ++i) {
        qv_role role = p.role(i);
        const std::string& id = p.tool_id(i);
        if (role == qv_role::tool_use && !id.empty()) {
            calls.insert(id);
            open.emplace(id, i);
            pending.push_back(i);
        } else if (role == qv_role::tool_result && !id.empty()) {
            if (!calls.contains(id)) {
                faults.push_back(qv::strprintf("message %zu (tool_result %s) has no tool_use before it",
                                               i + 1, qv::visible(id).c_str()));
            }
            open.erase(id);
        } else if (role != qv_role::tool_use && role != qv_role::tool_result) {
            // A turn goes on: calls still unanswered stay so.
            for (std::size_t c : pending) {
                const std::string& call = p.tool_id(c);
                if (auto it = open.find(call); it != open.end() && it->second == c) {
                    faults.push_back(qv::strprintf("message %zu (tool_use %s) has no tool_result", c + 1,
                                                   qv::visible(call).c_str()));
                    open.erase(it);
                }
            }
            pending.clear();
        }
    }
    return faults;
}

}  // namespace compact
