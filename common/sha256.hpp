// SHA-256 (FIPS 180-4), computed in-process: for checking downloads against a
// configured digest without running another program or reading its output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class Sha256 {
public:
    Sha256();
    void update(std::string_view data);
    // The digest of everything given; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish();

private:
    void block(const std::uint8_t* p);
    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> buf_{};
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;
};

// The digest of data in lower-case hexadecimal.
std::string sha256_hex(std::string_view data);

// The digest of a file's contents in lower-case hexadecimal, read in pieces;
// none (errno set) when the file cannot be opened or read.
std::optional<std::string> sha256_file_hex(const std::string& path);

}  // namespace qv
