// Short texts that stamp and name things: local clock and date-time, time
// based session ids, random UUIDs and readable friendly names, and the random
// source behind the last two. All times are the local time of the current
// second.
//
// The buffer forms write into a caller's buffer of the given size and never
// allocate. A null buffer is left alone; a size too small for the text (but
// not 0) leaves an empty text. The std::string forms are the same texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Fills buf with len bytes from /dev/urandom: 0, or -1 when the device cannot
// be opened or runs dry (buf may then be partly filled).
int qv_random_bytes(void* buf, std::size_t len);

// "HH:MM:SS"; size at least 9. "00:00:00" when the local time is unknown.
void qv_time_clock(char* buf, std::size_t size);
std::string qv_time_clock();

// "YYYY-MM-DD HH:MM:SS"; size at least 20. "0000-00-00 00:00:00" when the
// local time is unknown.
void qv_time_datetime(char* buf, std::size_t size);
std::string qv_time_datetime();

// "YYYYMMDD-HHMMSS-xxxx" (20 characters): the local time and four lowercase
// hex digits of (process id XOR time in seconds); size at least 21.
void qv_session_id(char* buf, std::size_t size);
std::string qv_session_id();

// A random version 4 UUID, 36 lowercase characters; size at least 37, else
// -1. Without /dev/urandom a time and process id seeded generator is used
// (logged as a warning): two calls in the same second then give the same text.
int qv_guid(char* buf, std::size_t size);
std::string qv_guid();

// "YYYY_MM_DD_<adjective>_<surname>", for example 2026_02_14_calm_turing;
// size at least 48, else -1 (also -1 when the local date is unknown).
int qv_friendly_name(char* buf, std::size_t size);
std::optional<std::string> qv_friendly_name();
