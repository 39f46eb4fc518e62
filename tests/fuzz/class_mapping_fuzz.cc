// Fuzz target: class-mapping strings parsed and matched. The input's lines
// up to the first empty line are mapping strings; the lines after it are
// node names (also tried as node paths). Parsing ends in a mapping or an
// error text; matching never fails and expands back-references from the
// captures of the match.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "inventory/class_mapping/class_mapping.h"
#include "storage/file_system/text_file.h"

namespace class_mapping = tessellon::inventory::class_mapping;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Mapping strings and node names arrive as Python str: always UTF-8.
  if (tessellon::storage::file_system::utf8_valid_up_to(text) != text.size()) return -1;

  std::vector<class_mapping::ClassMapping> mappings;
  std::vector<std::string_view> subjects;
  bool in_subjects = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!in_subjects && line.empty()) {
      in_subjects = true;
      continue;
    }
    if (in_subjects) {
      subjects.push_back(line);
      continue;
    }
    auto parsed = class_mapping::ClassMapping::parse(line);
    if (!parsed) {
      (void)parsed.error().to_string();
      continue;
    }
    mappings.push_back(std::move(parsed).value());
  }
  if (subjects.empty()) subjects.push_back("node1.example.com");

  for (std::string_view subject : subjects) {
    for (const auto& mapping : mappings) (void)mapping.matches(subject);
    (void)class_mapping::resolve_class_mappings(mappings, subject, subject, true);
    (void)class_mapping::resolve_class_mappings(mappings, subject, std::nullopt, true);
  }
  return 0;
}
