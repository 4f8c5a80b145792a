// Feeds arbitrary bytes to the attributedBody decoder, as the archive itself
// and as the hexadecimal text sqlite3 prints: a decoded text is valid UTF-8
// and lies inside the blob.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.hpp"
#include "imessage/attributed_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto check = [](std::string_view blob) {
        auto text = imessage::attributed_body_text(blob);
        if (!text) return;
        if (text->size() > blob.size() || blob.find(*text) == std::string_view::npos) std::abort();
        if (qv::utf8_scrub(*text) != *text) std::abort();
    };
    check(input);
    if (auto bytes = imessage::from_hex(input)) check(*bytes);
    return 0;
}
