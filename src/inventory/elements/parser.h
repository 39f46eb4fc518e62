// Definition parsing: one document (a mapping or null, references already
// detected) becomes a Definition. Top-level keys are matched after Unicode
// lower-casing; the first offending key or value ends the walk with an
// Error. Parameter and export maps are taken over without copying whenever
// the document held the only handle to them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inventory/elements/applications.h"
#include "inventory/elements/definition_fields.h"
#include "inventory/types/environment.h"
#include "inventory/value/value.h"
#include "result.h"

namespace tessellon::inventory::elements::parser {

// The keys of a definition document whose maps the definition keeps as they
// were read (everything else is taken apart into fields), as written in
// lower case.
inline constexpr std::array<std::string_view, 2> kKeptMapKeys{"parameters", "exports"};

struct Error {
  enum class Kind {
    InvalidList,         // classes/applications not a list of string items
    InvalidMapping,      // parameters/exports not a mapping
    InvalidEnvironment,  // detail: kind name of the value given
    UnknownKey,          // detail: the lower-cased key text
    NotMapping,          // the document is neither a mapping nor null
    InvalidKey,          // detail: the parameter/export key that failed the check
  };
  Kind kind = Kind::NotMapping;
  std::string detail;

  // "unknown key 'parameter'", "invalid key 'a-b' (key checking is on)", ...
  std::string describe() const;
};

struct Definition : DefinitionFields {
  std::optional<types::Environment> environment;  // absent: no `environment` key
};

Result<Definition, Error> parse_definition(value::Value document, bool check_keys);

// A document read as the definition of a `Record` (a node or a class) named
// `name`: the document's fields, and its environment when it has the key
// (null meaning "base"), else `default_environment`. A failure is a
// `RecordError` holding the parser error and the name.
template <class Record, class RecordError>
Result<Record, RecordError> parse_named_definition(std::string name, value::Value document,
                                                   bool check_keys,
                                                   std::string_view default_environment) {
  auto parsed = parse_definition(std::move(document), check_keys);
  if (!parsed) return err(RecordError{std::move(parsed).error(), std::move(name)});
  Definition& def = parsed.value();
  Record record;
  static_cast<DefinitionFields&>(record) = std::move(static_cast<DefinitionFields&>(def));
  record.name = std::move(name);
  record.environment = def.environment ? std::move(*def.environment)
                                       : types::Environment(std::string(default_environment));
  return record;
}

// Null gives an empty map; a mapping is taken over (copied only if shared).
// With check_keys, every top-level string key must pass key_is_valid.
Result<value::Map, Error> parse_parameters(value::Value value, bool check_keys);

// A class or application item back as text: String as is, Reference and
// StringWithReference rebuilt with "${...}"; anything else is InvalidList.
Result<std::string, Error> parse_string_item(const value::Value& value);

// ASCII letters, digits and "_", plus any non-ASCII character that is
// alphabetic or numeric in Unicode. The empty key passes.
bool key_is_valid(std::string_view key);

}  // namespace tessellon::inventory::elements::parser
