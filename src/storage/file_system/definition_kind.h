// DefinitionKind: what sets reading the class files apart from reading the
// node files, besides the record each yields (naming, the parser, the
// repository fields a node gets, which repository and memo code handle by
// type): the log target of the directory walk, the text of the "loading"
// event and span, the span's field for the name, and whether a file whose
// extension is not UTF-8 is skipped with the "ignoring file" event or
// silently. `definition_kind<Class>` and `definition_kind<Node>` are the two.
#pragma once

#include <string_view>

#include "inventory/elements/class.h"
#include "inventory/elements/node.h"

namespace tessellon::storage::file_system {

struct DefinitionKind {
  std::string_view walk_target;  // the "ignoring file" events
  std::string_view loading;      // event and span name while a file is read
  std::string_view name_field;   // the span's field carrying the definition's name
  bool logs_undecodable_extension;
};

template <class Definition>
struct DefinitionKindOf;

template <>
struct DefinitionKindOf<inventory::elements::Class> {
  static constexpr DefinitionKind value{"tessellon::storage::file_system::classes_iterator",
                                        "loading class", "class_name", true};
};

template <>
struct DefinitionKindOf<inventory::elements::Node> {
  static constexpr DefinitionKind value{"tessellon::storage::file_system::nodes_iterator",
                                        "loading node", "node_name", false};
};

template <class Definition>
inline constexpr const DefinitionKind& definition_kind = DefinitionKindOf<Definition>::value;

}  // namespace tessellon::storage::file_system
