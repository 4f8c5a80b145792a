// Feeds arbitrary bytes to the string field reader. The first byte picks one
// of a few field names; the rest is the text searched. The reader must never
// crash, and a decoded value written with the escaping rule must read back
// as the same value (what the compactor relies on when it rewrites a file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libqvutil/qv_conversation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr std::string_view names[] = {"role", "content", "id", "", "tool_input", "a\"b"};
    std::string_view name = names[data[0] % std::size(names)];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto value = qv_json_get_string(text, name);
    if (!value) return 0;
    std::string again = "{\"v\": \"" + qv_json_escape(*value) + "\"}";
    if (qv_json_get_string(again, "v") != value) std::abort();
    return 0;
}
