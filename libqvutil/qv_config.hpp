// The suite's key-value configuration: a built-in table of 74 keys with their
// defaults, overridden by KEY=VALUE lines of "quelvane-env.txt" read from, in
// order (later wins):
//   1. the configuration directory (the program's directory by default; when
//      that is unknown and "." brings no new key, the first of /usr/local/bin
//      and /usr/bin that holds the file),
//   2. ~/.quelvane/ (HOME, else the user database),
//   3. .quelvane/ under the current directory.
// One store per process, used from one thread. Keys are case-sensitive; a
// key holds at most 63 bytes, a value at most 511 (longer values are cut).
//
// File format: '#' as the first character makes a comment (not after
// blanks); empty lines are skipped; the first '=' splits key and value; blanks
// and tabs before the key are dropped; the value is kept exactly (no trimming,
// no quotes); a CR before the LF is dropped; lines are read in pieces of at
// most 1023 bytes.
//
// get/get_int/get_bool/set/save initialise the store on first use.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Rebuilds the store from dir (none: the program's directory): built-in
// defaults, then the files above. Discards values set in memory. 0, or -1
// when the defaults cannot be stored (out of memory).
int qv_config_init(std::optional<std::string_view> dir = std::nullopt);

// qv_config_init again from the current configuration directory (none before
// the first initialisation).
int qv_config_reload();

// Back to the uninitialised state: no entries, no directory.
void qv_config_free();

// The value of key, or none when the key is unknown.
std::optional<std::string> qv_config_get(std::string_view key);

// The value read as a base-10 integer (leading blanks and a sign allowed,
// trailing text ignored: "42abc" is 42); def when the key is absent, the value
// empty or without digits.
int qv_config_get_int(std::string_view key, int def);

// True for a value starting with 'Y', 'y' or '1' or being "true", "on",
// "TRUE"; false for one starting with '0', 'N' or 'n' or being "false", "off",
// "FALSE"; def otherwise (also "True", "On", "" and an absent key).
bool qv_config_get_bool(std::string_view key, bool def);

// Sets a value in memory only (none: empty). -1 for an empty key or no memory.
int qv_config_set(std::string_view key, std::optional<std::string_view> value);

// Sets the value in memory and writes it into the configuration directory's
// quelvane-env.txt: the first line "KEY=..." (blanks before it allowed, not a
// comment) is replaced, or "KEY=VALUE" is appended on a line of its own. The
// file is replaced atomically (temporary file, then rename) and is never
// created here. -1 when it does not exist or cannot be written; the value
// stays set in memory.
int qv_config_save(std::string_view key, std::optional<std::string_view> value);

// The configuration directory; none before initialisation.
std::optional<std::string> qv_config_dir();

// Number of entries; 0 before initialisation.
int qv_config_count();

// Calls fn for every entry in table order (the built-in keys first, then keys
// first seen in files or set in memory) and returns how many it visited; 0
// before initialisation or with an empty fn. fn may change the store.
int qv_config_foreach(const std::function<void(std::string_view key, std::string_view value)>& fn);

// Writes "dir/name" into buf: 0, or -1 for a null buffer or size 0, or when
// the text does not fit (logged as a warning; buf then holds an empty text).
int qv_config_join_path(std::string_view dir, std::string_view name, char* buf, std::size_t size);

// Reads key directly from one file without touching the store: the first
// line starting exactly with "KEY=" (no blanks before it). 0 with the value
// cut to size - 1 bytes; -2 when the file has no such line; -1 for a null
// buffer, size 0, an empty key or a file that cannot be opened.
int qv_config_read_key(const std::string& path, std::string_view key, char* buf, std::size_t size);
// The same value, or none when the key is absent or the file unreadable.
std::optional<std::string> qv_config_read_key(const std::string& path, std::string_view key);
