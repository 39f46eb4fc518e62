// Session: one run of the tool over one prepared inventory. Preparing,
// the pillarenv override and every answer go through request::Request, the
// same road the Python functions take; the session only remembers which node
// the last failed answer belongs to, so that its error can say where to look.
#pragma once

#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "inventory/error.h"
#include "inventory/inventory.h"
#include "request/request.h"
#include "result.h"

namespace tessellon::cli {

class Session {
 public:
  // Loads the inventory the command line selects and installs its settings;
  // the answers of request() apply the command line's pillarenv override.
  static Result<Session, inventory::Error> open(const CommandLine& command_line);

  const inventory::Inventory& inventory() const { return request_.inventory(); }
  request::Request& request() { return request_; }

  // The node as its definitions give it (no override), merged with its
  // queries evaluated.
  Result<inventory::elements::Node, inventory::Error> merge(std::string_view name);

  // Tells the answers which node failed; see failed_node().
  request::SkipObserver& observer();
  // The node the last failed answer belongs to.
  const std::string& failed_node() const { return failed_node_; }
  void set_failed_node(std::string_view name) { failed_node_ = std::string(name); }

 private:
  explicit Session(request::Request request);

  request::Request request_;
  request::SkipObserver observer_;
  std::string failed_node_;
};

}  // namespace tessellon::cli
