// Session: one inventory loaded for one run of the tool, with the command
// line's settings installed (compiled merge settings, class mappings, the
// environment override), and the exports inventory that queries need. That
// exports inventory is built at most once, for the first merged node whose
// values hold a query, and reused for every later one: the inventory does
// not change during a run, so every build would give the same map.
#pragma once

#include <optional>
#include <string_view>

#include "cli/command_line.h"
#include "inventory/error.h"
#include "inventory/inventory.h"
#include "result.h"

namespace tessellon::cli {

class Session {
 public:
  // Loads the inventory the command line selects and installs its settings.
  static Result<Session, inventory::Error> open(const CommandLine& command_line);

  const inventory::Inventory& inventory() const { return inventory_; }

  // The node merged with its classes and references resolved; when a
  // top-level parameter or export holds a query, merged again with the
  // exports inventory so that the queries are evaluated.
  Result<inventory::elements::Node, inventory::Error> merge(std::string_view name);

  // Gives the named node (or, without a name, every node) the environment
  // before it is merged, replacing the one its definition set.
  void override_environment(std::optional<std::string_view> name, const std::string& environment);

 private:
  explicit Session(inventory::Inventory inventory) : inventory_(std::move(inventory)) {}

  inventory::Inventory inventory_;
  std::optional<inventory::inv_query::ExportsInventory> exports_;
};

}  // namespace tessellon::cli
