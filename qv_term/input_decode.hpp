// Decoding of terminal input bytes into events, apart from where the bytes
// come from, so the fuzz target can drive it from memory.
#pragma once

#include "qv_term/qv_term.hpp"

namespace qv_term_detail {

// Milliseconds to wait for the next byte of a sequence, and between the
// bytes of a bracketed paste.
inline constexpr int SEQUENCE_TIMEOUT_MS = 50;
inline constexpr int PASTE_TIMEOUT_MS = 100;

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // The next byte (0 to 255) within timeout_ms, or -1 when none came.
    virtual int next(int timeout_ms) = 0;
    // Gives one byte back; the next call of next returns it.
    virtual void unread(unsigned char byte) = 0;
};

// Decodes the event that begins with first, reading the rest of it from src.
void decode_input(ByteSource& src, unsigned char first, qv_event* ev);

}  // namespace qv_term_detail
