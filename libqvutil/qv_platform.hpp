// Operating-system services for the library and its programs: the temporary
// directory, the directory of the running program, small file and process
// operations, whole-file reads, MIME types by extension, shrinking a large
// image with ffmpeg or ImageMagick, and Base64.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// TMPDIR when set (and not empty), else "/tmp"; read once and cached.
std::string qv_temp_dir();

// The directory of the running program: from /proc/self/exe, else from the
// invocation name in /proc/self/cmdline (absolute, or found on PATH), else
// the first PATH folder holding an executable "quelvane" (or
// "quelvane-agent") together with a readable quelvane-env.txt. Writes it cut
// to size - 1 bytes and returns 0. When nothing is found, writes "." and
// returns -1; with a null buffer or size 0, returns -1 and writes nothing.
// A size of at least 2 leaves room for the ".".
int qv_exe_dir(char* buf, std::size_t size);
// The same directory (at most 511 bytes), or none when it cannot be found.
std::optional<std::string> qv_exe_dir();

// Creates one directory with mode 0755: 0 when created or already there, -1
// otherwise (parents are not created; an empty path is -1).
int qv_make_dir(const std::string& path);

// True when the path can be stat'ed.
bool qv_file_exists(const std::string& path);

// Sleeps for ms milliseconds; a signal ends the sleep early, so a loop that
// tests its signal flags after the sleep reacts at once.
void qv_sleep_ms(unsigned ms);

int qv_process_id();

// Deletes a file: 0, or -1 on failure or an empty path.
int qv_remove_file(const std::string& path);

// Standard Base64 with padding, no line breaks; none for no bytes.
std::optional<std::string> qv_base64_encode(const void* data, std::size_t len);
std::optional<std::string> qv_base64_encode(std::string_view bytes);

// The whole file (1 byte to 100 MiB); none when it cannot be read, is empty
// or is larger. Every step is logged at debug level.
std::optional<std::string> qv_read_file(const std::string& path);

// The MIME type for the extension after the last '.' (any letter case), such
// as "image/png"; "application/octet-stream" for anything unknown.
const char* qv_mime_type(std::string_view name);

// True for png, jpg, jpeg, gif and webp (any letter case).
bool qv_is_image(std::string_view name);

// Shrinks an image of 512000 bytes or more so its longer side is target_px
// pixels, as the JPEG "<temp dir>/qv_resized_<pid>.jpg" (each call of a
// process reuses that name), trying ffmpeg and then ImageMagick's convert.
// Returns that path, or a copy of path when the file is smaller or neither
// tool succeeds; none for an empty path, target_px <= 0 or a file that
// cannot be opened. The tools are started without a shell, so no character
// of a path is ever interpreted.
std::optional<std::string> qv_resize_image(const std::string& path, int target_px);
