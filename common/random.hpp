// Random bytes from the kernel and the random version-4 UUIDs made of them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace qv {

// Fills buf with len bytes read from device. False when the device cannot be
// opened or ends before len bytes came: a short read is an error, never a
// partial or made-up fill.
bool random_bytes(void* buf, std::size_t len, const char* device = "/dev/urandom");

using UuidBytes = std::array<unsigned char, 16>;

// The text of a version-4 UUID made of these bytes (the version and variant
// bits are set over them): 36 characters, "8-4-4-4-12" lower-case
// hexadecimal.
std::string uuid_v4_text(UuidBytes bytes);

// A random version-4 UUID; none when no random bytes could be read.
std::optional<std::string> random_uuid();

}  // namespace qv
