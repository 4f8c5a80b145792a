// Feeds arbitrary bytes, as sqlite3 output and as sender handles, to the row
// walker, the field readers and the folder-name sanitiser.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "imessage/inbox.hpp"
#include "imessage/json_rows.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    imessage::walk_rows(input, [](std::string_view row) {
        if (row.empty() || row.front() != '{' || row.back() != '}') std::abort();
        for (const char* key : {"ROWID", "text", "handle_id", "date", ""}) {
            auto text = imessage::text_field(row, key);
            if (text && text->size() > imessage::kTextFieldMax) std::abort();
            imessage::number_field(row, key);
        }
        imessage::IncomingMessage m = imessage::read_message(row, 1);
        imessage::meta_json(m);
        imessage::notice_line(m);
    });
    std::string name = imessage::sanitize_handle(input);
    for (char c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == '.') std::abort();
    }
    return 0;
}
