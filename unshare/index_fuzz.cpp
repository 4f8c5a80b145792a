// Feeds arbitrary index pages to the listing's reader.
#include "unshare/listing.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto entries = unshare::parse_index(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& e : entries) {
        if (e.name.empty() || e.name.size() + 4 > 99) __builtin_trap();
    }
    return 0;
}
