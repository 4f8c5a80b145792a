// Feeds arbitrary bytes through the reader and line parser of
// quelvane-env.txt and checks what every parsed entry must satisfy.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/fd.hpp"
#include "libqvutil/qv_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    qv::UniqueFile in(::fmemopen(input.data(), input.size(), "r"));
    if (!in) return 0;
    std::size_t total = 0;
    std::string key, value;
    qvutil::config_read_pieces(in.get(), [&](std::string_view piece) {
        if (piece.empty() || piece.size() > 1023) std::abort();
        total += piece.size();
        if (!qvutil::config_parse_line(piece, &key, &value)) return;
        if (key.empty() || key.size() > 63 || value.size() > 511) std::abort();
        if (key[0] == ' ' || key[0] == '\t' || key[0] == '#') {
            // A '#' key is possible only after leading blanks, which are gone.
            if (key[0] != '#' || piece[0] == '#') std::abort();
        }
        if (key.find_first_of("=\r\n") != std::string::npos) std::abort();
        if (value.find_first_of("\r\n") != std::string::npos) std::abort();
        if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) std::abort();
    });
    if (total != size) std::abort();  // the pieces cover the input exactly
    return 0;
}
