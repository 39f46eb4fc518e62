// Reading a definition file: the whole file into one buffer, checked to be
// UTF-8, with failures as storage errors naming the file. The buffer is
// handed on as is; nothing else copies the file's text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"
#include "storage/file_system/error.h"

namespace tessellon::storage::file_system {

// Io when the file cannot be opened or read, or is not a regular file (a
// directory, FIFO, socket or device, also behind a link); Utf8 when its
// bytes are not UTF-8.
Result<std::string, Error> read_text_file(const std::filesystem::path& path);

// An inventory source path (a base directory or a file) made absolute
// against the working directory, lexically: the file system is not asked
// whether it exists. Io for an empty path or a failure to read the working
// directory.
Result<std::filesystem::path, Error> absolute_source_path(const std::string& path);

// Byte offset of the first invalid UTF-8 sequence, or text.size().
std::size_t utf8_valid_up_to(std::string_view text);

}  // namespace tessellon::storage::file_system
