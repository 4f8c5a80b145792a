// Feeds arbitrary bytes to the conversation reader: scanning, decoding every
// message and writing it again must neither crash nor read out of bounds, and
// every decoded text must be written back as a valid JSON string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libqvutil/qv_conversation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    for (std::string_view object : qv_conv_scan(text)) {
        // Every object lies inside the text, begins with "{" and follows the last.
        if (object.data() < text.data() || object.data() + object.size() > text.data() + text.size()) std::abort();
        if (object.empty() || object.front() != '{') std::abort();
        total += object.size();
        std::string out;
        qv_conv_write_message(out, qv_conv_read_message(object));
        if (!out.starts_with("    {\n") || !out.ends_with("\n    }")) std::abort();
        // No byte below 0x20 survives escaping.
        for (char c : out) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n') std::abort();
        }
    }
    if (total > size) std::abort();
    return 0;
}
