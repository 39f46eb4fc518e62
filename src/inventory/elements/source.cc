#include "inventory/elements/source.h"

#include <utility>

namespace tessellon::inventory::elements {
namespace {

// The head text for `text`: the one this thread made last when it reads the
// same (files of one folder come one after another), otherwise a new one,
// remembered in its place.
std::shared_ptr<const std::string> shared_head(std::string_view text) {
  thread_local std::shared_ptr<const std::string> last;
  if (!last || *last != text) last = std::make_shared<const std::string>(text);
  return last;
}

}  // namespace

Source Source::directory_tree(std::string_view file) {
  const std::size_t slash = file.rfind('/');
  const std::size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
  return Source(shared_head(file.substr(0, cut)), value::Text(file.substr(cut)),
                Storage::DirectoryTree);
}

Source Source::single_file(std::string_view file, std::string_view section) {
  return Source(shared_head(file), value::Text(section), Storage::SingleFile);
}

std::string Source::file() const {
  if (storage_ == Storage::SingleFile) return *head_;
  std::string out;
  out.reserve(head_->size() + tail_.size());
  out.append(*head_).append(tail_.view());
  return out;
}

std::string_view Source::section() const {
  return storage_ == Storage::SingleFile ? tail_.view() : std::string_view();
}

std::size_t Source::exclusive_heap_bytes() const {
  return tail_.heap_bytes();
}

std::string Source::place() const {
  std::string out = file();
  if (storage_ == Storage::SingleFile) out.append(1, '#').append(tail_.view());
  return out;
}

std::string Source::uri() const {
  const std::string_view scheme = storage_ == Storage::DirectoryTree ? "yaml_fs://" : "yaml_file://";
  return std::string(scheme) + place();
}

std::optional<std::string> uri_of(const std::optional<Source>& source) {
  if (!source) return std::nullopt;
  return source->uri();
}

}  // namespace tessellon::inventory::elements
