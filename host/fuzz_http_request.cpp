// Request parsing and routing with arbitrary bytes as the received request.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/api.hpp"
#include "host/http_request.hpp"
#include "host/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    host::Request req;
    if (!host::parse_request(text, &req)) return 0;
    if (std::strlen(req.method) > 7 || std::strlen(req.path) > 511) __builtin_trap();
    if (req.body.size() > host::kMaxBody) __builtin_trap();
    if (!req.body.empty() &&
        (req.body.data() < text.data() || req.body.data() + req.body.size() > text.data() + size))
        __builtin_trap();
    host::request_head_length(text);
    host::request_content_length(text);
    // Route it too, but only to replies that touch no files: the registry of
    // a fuzzer has no project directory to write into.
    std::string_view path = req.path;
    if (path.starts_with("/sessions") && std::string_view(req.method) != "GET") return 0;
    if (path == "/sessions") return 0;
    static host::Registry registry("/nonexistent-quelvane-fuzz");
    host::Api api(registry, 7432, 0);
    host::Reply r = api.handle(req);
    std::string header;
    host::Api::append_header(header, r, req.keep_alive);
    return 0;
}
