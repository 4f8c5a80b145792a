// The JSON string and number readers with arbitrary text and keys, and the
// writer-reader round trip.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks a key and an output capacity.
    static const char* const keys[] = {"event", "ts", "data", "model", "start_epoch", "seq", "", "k\"ey"};
    const char* key = keys[data[0] % 8];
    std::size_t capacity = 1 + data[0] / 8;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    char out[40];
    std::memset(out, 'X', sizeof out);
    if (host::json_read_string(text, key, out, capacity)) {
        if (std::strlen(out) >= capacity) __builtin_trap();
        if (out[capacity] != 'X' && capacity < sizeof out) __builtin_trap();
    }
    std::string s;
    host::json_read_string(text, key, 100, &s);
    if (s.size() > 100) __builtin_trap();
    std::int64_t n = 0;
    host::json_read_number(text, key, &n);
    host::json_object_end(text, 0);

    // Whatever is written is read back unchanged (NUL bytes aside, which no
    // text field can hold).
    std::string doc = "{\"k\":";
    host::json_write_string(doc, text);
    doc += "}";
    std::string back;
    if (!host::json_read_string(doc, "k", doc.size(), &back)) __builtin_trap();
    std::string expected(text);
    if (expected.find('\0') == std::string::npos && back != expected) __builtin_trap();
    return 0;
}
