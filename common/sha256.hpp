// SHA-256 (FIPS 180-4), computed in-process, and the texts that carry a
// digest. Downloads are checked by their contents alone: no file name comes
// into the digest, so none can be escaped or misread on the way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// The digest of a file's contents in lower-case hexadecimal, read in pieces.
// False with err (and errno) when it cannot be opened or read.
bool file_sha256(const std::string& path, std::string* digest, std::string* err);

// Whether text is 64 hexadecimal digits.
bool is_sha256_hex(std::string_view text);

// The first word of a digest file ("HEX  NAME" as sha256sum writes it, or
// the digest alone), lower-cased; empty when it is not a digest.
std::string parse_sha256_text(std::string_view text);

}  // namespace qv
