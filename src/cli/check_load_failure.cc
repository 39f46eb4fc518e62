#include "cli/check_load_failure.h"

#include <string>

namespace tessellon::cli {

Report check_load_failure(const request::NotedError& noted, const Style& style) {
  const inventory::Error& error = noted.error;
  const auto* storage = error.get_if<inventory::Error::Storage>();
  // The entry at fault (a storage error), or the load error itself (two
  // definitions of one node).
  std::string text = style.red("error") +
                     ": the inventory does not load, so Salt fails every call for every node: " +
                     (storage ? storage->cause.describe() : error.to_string()) + "\n";
  if (storage) text += "  " + error.to_string() + "\n";
  for (const std::string& note : noted.notes) text += "  " + note + "\n";
  text += "0 nodes checked: the inventory does not load\n";
  return Report{1, std::move(text), {}, {}};
}

}  // namespace tessellon::cli
