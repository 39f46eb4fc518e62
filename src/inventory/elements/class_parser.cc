/*
 * Reads a class by handing the document to the parser template shared with nodes, which pairs a
 * failure with the class name so that the message can give both.
 */
#include "inventory/elements/class_parser.h"

namespace tessellon::inventory::elements::class_parser {

std::string Error::describe() const { return "invalid class '" + name + "': " + error.describe(); }

Result<Class, Error> parse_class(std::string name, value::Value document, bool check_keys,
                                 std::string_view default_environment) {
  return parser::parse_named_definition<Class, Error>(std::move(name), std::move(document),
                                                      check_keys, default_environment);
}

}  // namespace tessellon::inventory::elements::class_parser
