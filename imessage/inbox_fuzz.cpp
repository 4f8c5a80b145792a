// Feeds arbitrary bytes, as a message row and as a sender handle, to the
// inbox: the message read from a row, its meta.json and notice line, and the
// folder-name sanitiser. (The JSON reading itself has the JSON module's fuzz
// target.)
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.hpp"
#include "imessage/inbox.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    imessage::IncomingMessage m = imessage::read_message(input, 1);
    if (!qv::json::validate(imessage::meta_json(m))) std::abort();
    imessage::notice_line(m);
    std::string name = imessage::sanitize_handle(input);
    for (char c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == '.') std::abort();
    }
    return 0;
}
