// SHA-256 digests of downloaded files, as sha256sum computes them, and the
// check of a digest text.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The digest of a file in lower-case hexadecimal. False with err when it
// cannot be read or sha256sum cannot run.
bool file_sha256(const std::string& path, std::string* digest, std::string* err);

// Whether text is 64 hexadecimal digits.
bool is_sha256_hex(std::string_view text);

// The first word of a digest file ("HEX  NAME" as sha256sum writes it, or
// the digest alone), lower-cased; empty when it is not a digest.
std::string parse_sha256_text(std::string_view text);

}  // namespace qv
