// Fuzz target: the text between "$[" and "]" through the query parser and,
// when it parses, through evaluation against a small fixed exports
// inventory. Parsing must end in a record or one of its error texts, and
// evaluation never fails; neither may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "inventory/inv_query/evaluate.h"
#include "inventory/value/inv_query.h"
#include "inventory/value/inv_query_parse.h"
#include "parser/yaml.h"
#include "storage/file_system/text_file.h"

namespace {

namespace value = tessellon::inventory::value;
namespace inv_query = tessellon::inventory::inv_query;

value::Map read_map(std::string_view text) {
  auto parsed = tessellon::parser::yaml::YamlParser().parse(text);
  value::Value doc = std::move(parsed).value();
  return doc.get<value::Hash>().map.get();
}

// Exports of three nodes in two environments, with scalars of every kind,
// a list and a nested map, so that paths and comparisons find something.
struct Fixture {
  value::Map root;
  inv_query::ExportsInventory inventory;

  Fixture() {
    root = read_map("a: 1\nb: text\nc: {d: [1, 2]}\nflag: true\n");
    const char* nodes[][3] = {
        {"node1", "base", "a: 1\nb: text\nc: {d: [1, 2]}\nnum: 1.5\nflag: true\nn: null\n"},
        {"node2", "base", "a: 2\nb: other\nc: {d: x}\nnum: 2\nflag: false\n"},
        {"node3", "prod", "a: '1'\nb: text\nlist: [a, b]\n"},
    };
    for (const auto& n : nodes)
      inventory.insert(n[0], inv_query::NodeInventory{read_map(n[2]), n[1]});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixture fixture;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Query texts come out of YAML strings, which are always UTF-8.
  if (tessellon::storage::file_system::utf8_valid_up_to(text) != text.size()) return -1;

  auto query = inv_query::parse_inv_query(text);
  if (!query) return 0;
  (void)inv_query::debug(query.value());
  for (std::string_view env : {"base", "prod"}) {
    value::Value result = inv_query::evaluate(query.value(), fixture.root, fixture.inventory, env);
    (void)result.debug();
  }
  return 0;
}
