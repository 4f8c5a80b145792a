// The compactor's file handling: reading its input whole, taking standard
// input through a temporary file, and replacing what it writes atomically.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace compact {

// A whole file's bytes in one private anonymous mapping, read with a few
// large reads straight into place. Large conversations are read this way
// because copying through a small buffer and faulting in a heap block page
// by page cost more than scanning them; the mapping asks for huge pages.
class FileText {
public:
    FileText() = default;
    FileText(FileText&& other) noexcept;
    FileText& operator=(FileText&& other) noexcept;
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;
    ~FileText();

    // The whole of a file or of a descriptor read from its current offset
    // to its end; none when it cannot be opened, read, or held in memory.
    static std::optional<FileText> read_path(const std::string& path);
    static std::optional<FileText> read_fd(int fd);
    static FileText copy_of(std::string_view text);

    std::string_view view() const { return {data_, size_}; }

private:
    bool reserve(std::size_t capacity);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

enum class StdinError {
    none,
    cannot_create_temp,  // the temporary file cannot be created or filled
    cannot_read,         // standard input cannot be read
    cannot_load,         // the copy cannot be read back (or held in memory)
};

// Copies standard input into a temporary file made with mkstemp in $TMPDIR
// (default /tmp) and reads it back. The file is unlinked as soon as it exists,
// so nothing is left behind on any path, an interrupt included. On an error
// the result is none and *error says which.
std::optional<FileText> read_stdin_through_temp(int in_fd, StdinError* error);

// Replaces the file at path with data: a temporary file in the same folder,
// renamed over it, so a failure leaves the old file whole. A symbolic link is
// followed (the file it names is replaced, the link stays) and a target that
// is not a regular file (a device, a pipe) is written in place.
bool replace_file(const std::string& path, std::string_view data, std::string* err);

}  // namespace compact
