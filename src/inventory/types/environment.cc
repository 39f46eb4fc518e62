/*
 * Picks an environment name, or the word for a refusal, by the kind of the value alone.
 */
#include "inventory/types/environment.h"

namespace tessellon::inventory::types {

Result<Environment, std::string> Environment::try_from(value::Value v) {
  using value::Kind;
  switch (v.kind()) {
    case Kind::Null: return Environment("base");
    // v belongs to this call, so its text can be moved out.
    case Kind::String: return Environment(std::move(v.get<value::String>().text));
    case Kind::Array: return err(std::string("list"));
    case Kind::Hash: return err(std::string("dictionary"));
    case Kind::DeferredMerge: return err(std::string("deferred_merge"));
    case Kind::OverrideMarker: return err(std::string("override"));
    case Kind::ConstantMarker: return err(std::string("constant"));
    // Kinds without a case of their own share this word.
    default: return err(std::string("scalar"));
  }
}

}  // namespace tessellon::inventory::types
