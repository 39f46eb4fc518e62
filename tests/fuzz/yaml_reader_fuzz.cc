// Fuzz target: one definition file's text through the YAML reader and the
// classification of its strings into literal text, references and queries.
// Every text must end in a value tree or a reader error with a position;
// neither path may crash, leak, overrun a buffer or run without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "inventory/value/value.h"
#include "parser/yaml.h"
#include "storage/file_system/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The storage decodes files before reading them: bytes that are not UTF-8
  // never reach the reader.
  if (tessellon::storage::file_system::utf8_valid_up_to(text) != text.size()) return -1;

  auto parsed = tessellon::parser::yaml::YamlParser().parse(text);
  if (!parsed) {
    (void)parsed.error().describe();
    return 0;
  }
  tessellon::inventory::value::Value document = std::move(parsed).value();
  document.detect_references();
  (void)document.has_inv_query();
  (void)document.ignore_failed_render();
  return 0;
}
