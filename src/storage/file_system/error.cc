/*
 * Makes the storage layer's errors, words them for people and finds out what stands at a path. The
 * factories pair a path's text with one payload alternative, and describe() joins entry_text()
 * with the wording for that alternative. entry_at() asks the file system for the kind of entry an
 * I/O error can carry, while path_text() turns a native path into printable UTF-8.
 */
#include "storage/file_system/error.h"

#include <sys/stat.h>

#include <cerrno>

#include "storage/file_system/text_file.h"

namespace tessellon::storage::file_system {
namespace {

// Line and column (1-based, in characters) of a byte offset.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      ++line;
      column = 1;
    } else if ((b & 0xC0) != 0x80) {
      // Continuation bytes (10xxxxxx) add nothing, so a two-byte character moves the column by
      // one.
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

Error Error::io(std::string path, std::error_code code, Entry entry) {
  return Error{std::move(path), Io{code, code.message(), entry}};
}
Error Error::io(std::string path, std::string message, Entry entry) {
  return Error{std::move(path), Io{{}, std::move(message), entry}};
}
Error Error::yaml_read(std::string path, parser::yaml::Error error) {
  return Error{std::move(path), std::move(error)};
}
Error Error::utf8(std::string path, std::size_t valid_up_to, std::string bytes) {
  return Error{std::move(path), Utf8{valid_up_to, std::move(bytes)}};
}
Error Error::invalid_path(std::string path, std::string message) {
  return Error{std::move(path), InvalidPath{std::move(message)}};
}
Error Error::class_parse(std::string path, inventory::elements::class_parser::Error error) {
  return Error{std::move(path), std::move(error)};
}
Error Error::node_parse(std::string path, inventory::elements::node_parser::Error error) {
  return Error{std::move(path), std::move(error)};
}

std::string Error::entry_text() const {
  const std::string quoted = "'" + path + "'";
  const Io* io = std::get_if<Io>(&payload);
  // Only an Io payload carries an entry; the others are worded as files.
  switch (io ? io->entry : Entry::File) {
    case Entry::File: break;
    case Entry::Directory: return "directory " + quoted;
    case Entry::LinkToDirectory: return "symbolic link " + quoted + " to a directory";
    case Entry::DanglingLink: return "symbolic link " + quoted + " to nothing";
    case Entry::Link: return "symbolic link " + quoted;
    case Entry::Fifo: return "FIFO " + quoted;
    case Entry::Socket: return "socket " + quoted;
    case Entry::Device: return "device " + quoted;
  }
  return "file " + quoted;
}

std::string Error::describe() const {
  std::string out = entry_text() + ": ";
  // kind() is the variant's index cast to Kind, so Kind and Payload must list their cases in the
  // same order; otherwise std::get here throws.
  switch (kind()) {
    case Kind::Io: out += "I/O error: " + std::get<Io>(payload).message; break;
    case Kind::YamlRead:
      out += "YAML error: " + std::get<parser::yaml::Error>(payload).describe();
      break;
    case Kind::Utf8: {
      const Utf8& u = std::get<Utf8>(payload);
      auto [line, column] = line_and_column(u.bytes, u.valid_up_to);
      out += "invalid UTF-8 at byte " + std::to_string(u.valid_up_to) + " (line " +
             std::to_string(line) + ", column " + std::to_string(column) + ")";
      break;
    }
    case Kind::InvalidPath: out += std::get<InvalidPath>(payload).message; break;
    case Kind::ClassParse:
      out += std::get<inventory::elements::class_parser::Error>(payload).describe();
      break;
    case Kind::NodeParse:
      out += std::get<inventory::elements::node_parser::Error>(payload).describe();
      break;
  }
  return out;
}

Error::Entry entry_at(const std::filesystem::path& path, Error::Entry expected) {
  struct stat st {};
  // Any lstat failure, not just a missing entry, yields the caller's guess. These calls can
  // overwrite errno, so a caller that needs its own must save it first.
  if (::lstat(path.c_str(), &st) != 0) return expected;
  if (S_ISLNK(st.st_mode)) {
    // This overwrites `st` with the target's data, so the tests further down name a link to a FIFO
    // as a FIFO.
    if (::stat(path.c_str(), &st) != 0)
      return errno == ENOENT ? Error::Entry::DanglingLink : Error::Entry::Link;
    if (S_ISDIR(st.st_mode)) return Error::Entry::LinkToDirectory;
  }
  if (S_ISDIR(st.st_mode)) return Error::Entry::Directory;
  if (S_ISFIFO(st.st_mode)) return Error::Entry::Fifo;
  if (S_ISSOCK(st.st_mode)) return Error::Entry::Socket;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return Error::Entry::Device;
  return Error::Entry::File;
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::size_t valid = utf8_valid_up_to(raw);
  if (valid == raw.size()) return raw;
  std::string out(raw, 0, valid);
  std::string_view rest(raw);
  rest.remove_prefix(valid);
  while (!rest.empty()) {
    // One replacement character per invalid sequence: the bad lead byte and
    // the continuation bytes that follow it.
    out += "\xEF\xBF\xBD";
    // Starting at 1 guarantees progress even when no continuation byte follows. For "a\xFF\x80b",
    // "a" is kept, two bytes are skipped for one U+FFFD, and "b" is appended.
    std::size_t skip = 1;
    while (skip < rest.size() && (static_cast<unsigned char>(rest[skip]) & 0xC0) == 0x80) ++skip;
    rest.remove_prefix(skip);
    std::size_t ok = utf8_valid_up_to(rest);
    out.append(rest.substr(0, ok));
    rest.remove_prefix(ok);
  }
  return out;
}

}  // namespace tessellon::storage::file_system
