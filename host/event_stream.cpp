/*
 * Builds the text of the live stream in memory, appending each frame to a string the caller owns.
 * Event frames carry an id line while state and lost frames carry none, so under the server-sent
 * events rules a browser's last event id moves only with recorded events. The replay starts from
 * such an id, walks the registry's rings for newer events and puts a lost frame first when the
 * numbers do not add up. The last function goes the other way and turns the JSON of an event frame
 * into a listing line.
 */
#include "host/event_stream.hpp"

#include <algorithm>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"
#include "host/gateway_time.hpp"

namespace host {

void append_event_frame(std::string& out, const SessionRecord& r, const EventView& e) {
    qv::append_printf(out, "id: %u\nevent: event\ndata: {\"seq\":%u,\"session\":", e.gseq, e.gseq);
    append_json_string(out, r.id);
    qv::append_printf(out, ",\"session_seq\":%u,\"event\":", e.seq);
    append_json_string(out, e.name);
    out += ",\"ts\":\"";
    out += gateway_timestamp(e.time).text;
    out += "\",\"data\":";
    append_event_data(out, e.data, e.data_is_json);
    out += e.from_log ? ",\"src\":\"log\"}\n\n" : ",\"src\":\"host\"}\n\n";
}

void append_state_frame(std::string& out, const SessionRecord& r, std::uint32_t cause) {
    out += "event: state\ndata: {\"session\":";
    append_json_string(out, r.id);
    // cause goes out as seq, and ts is the clock at the moment the frame is formed, not the time
    // of an event.
    qv::append_printf(out, ",\"state\":\"%s\",\"seq\":%u,\"ts\":\"%s\"}\n\n", state_name(r.state), cause,
                      gateway_timestamp(now_seconds()).text);
}

void append_lost_frame(std::string& out, std::uint64_t lost, long long since) {
    qv::append_printf(out, "event: lost\ndata: {\"lost\":%llu,\"since\":%lld}\n\n",
                      static_cast<unsigned long long>(lost), since);
}

void append_replay(std::string& out, const Registry& registry, const SessionRecord* only, long long since) {
    std::uint32_t last = registry.last_gseq();
    if (since < 0) return;
    if (since > static_cast<long long>(last)) since = 0;
    struct Held {
        std::uint32_t gseq;
        const SessionRecord* r;
        int k;
    };
    std::vector<Held> held;
    auto collect = [&](const SessionRecord& r) {
        // A ring holds its events in order: only the newest run with higher
        // numbers is wanted.
        int k = r.ring_count;
        while (k > 0 && Registry::event(r, k - 1).gseq > since) --k;
        for (; k < r.ring_count; ++k) held.push_back({Registry::event(r, k).gseq, &r, k});
    };
    std::uint64_t lost = 0;
    if (only) {
        collect(*only);
        // The events pushed out of this ring after since: at most all of
        // them, and no more than the server as a whole lost.
        if (only->evicted_gseq > since) {
            // Numbers after since that no ring holds are gone. With last 20, since 10 and 7 held,
            // all_lost is 3; if this session has had 12 events and its ring holds 10, at most 2 of
            // those are its own, so 2 is reported.
            std::uint64_t all_lost = 0;
            std::size_t all_held = 0;
            for (int i = 0; i < registry.size(); ++i) {
                const SessionRecord& r = registry.at(i);
                for (int k = r.ring_count; k > 0 && Registry::event(r, k - 1).gseq > since; --k) ++all_held;
            }
            all_lost = (last - static_cast<std::uint64_t>(since)) - all_held;
            lost = std::min<std::uint64_t>(all_lost,
                                           only->event_count - static_cast<std::uint32_t>(only->ring_count));
        }
    } else {
        for (int i = 0; i < registry.size(); ++i) collect(registry.at(i));
        // With last 10, since 4 and 5 events held, (10 - 4) - 5 gives 1 lost.
        lost = (last - static_cast<std::uint64_t>(since)) - held.size();
    }
    if (lost > 0) append_lost_frame(out, lost, since);
    // The rings were collected one session after another, so the sort is what puts events of
    // different sessions into server order.
    std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.gseq < b.gseq; });
    for (const Held& h : held) append_event_frame(out, *h.r, Registry::event(*h.r, h.k));
}

std::string ndjson_line_of(std::string_view frame_data) {
    qv::json::Value object = qv::json::first_value(frame_data);
    auto seq = qv::json::member_integer(object, "session_seq");
    auto event = qv::json::member(object, "event");
    auto ts = qv::json::member(object, "ts");
    if (!seq || *seq < 0 || !event || !event->is_string() || !ts || !ts->is_string()) return {};
    // The members were written by the same writers as the listing's, so
    // their JSON texts are carried over as they are.
    std::string line = qv::strprintf("{\"seq\":%lld,\"event\":", static_cast<long long>(*seq));
    line += event->raw;
    line += ",\"ts\":";
    line += ts->raw;
    // An event without data is framed with an empty JSON string; the listing line leaves the
    // member out instead.
    if (auto data = qv::json::member(object, "data"); data && data->raw != "\"\"") {
        line += ",\"data\":";
        line += data->raw;
    }
    line += "}\n";
    return line;
}

}  // namespace host
