#include "inventory/elements/class_parser.h"

namespace tessellon::inventory::elements::class_parser {

std::string Error::describe() const { return "invalid class '" + name + "': " + error.describe(); }

Result<Class, Error> parse_class(std::string name, value::Value document, bool check_keys,
                                 std::string_view default_environment) {
  auto def = parser::parse_definition(std::move(document), check_keys);
  if (!def) return err(Error{std::move(def).error(), std::move(name)});
  parser::Definition& d = def.value();
  Class cls;
  cls.name = std::move(name);
  cls.classes = std::move(d.classes);
  cls.applications = std::move(d.applications);
  cls.parameters = std::move(d.parameters);
  cls.exports = std::move(d.exports);
  cls.environment = d.environment ? std::move(*d.environment)
                                  : types::Environment(std::string(default_environment));
  return cls;
}

}  // namespace tessellon::inventory::elements::class_parser
