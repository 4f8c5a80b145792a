// Fuzzes the reader of message-file names: any name an agent (or anyone
// with write access to the session directory) can create.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/message_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view name(reinterpret_cast<const char*>(data), size);
    std::int32_t number = 0;
    std::string kind;
    if (sdk::parse_message_name(name, &number, &kind)) {
        if (number < 1 || kind.size() > sdk::kKindMax) __builtin_trap();
        sdk::render_message(kind, name);
    }
    return 0;
}
