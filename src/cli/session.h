// Session: one run of the tool over one prepared inventory. Preparing,
// the pillarenv override and every answer go through request::Request, the
// same road the Python functions take, and their errors come with the notes
// that say where to look.
#pragma once

#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "inventory/error.h"
#include "inventory/inventory.h"
#include "request/error.h"
#include "request/request.h"
#include "result.h"

namespace tessellon::cli {

class Session {
 public:
  // Loads the inventory the command line selects and installs its settings;
  // the answers of request() apply the command line's pillarenv override.
  static Result<Session, request::NotedError> open(const CommandLine& command_line);

  const inventory::Inventory& inventory() const { return request_.inventory(); }
  request::Request& request() { return request_; }

  // The node as its definitions give it (no override), merged with its
  // queries evaluated.
  Result<inventory::elements::Node, inventory::Error> merge(std::string_view name);

 private:
  explicit Session(request::Request request);

  request::Request request_;
};

}  // namespace tessellon::cli
