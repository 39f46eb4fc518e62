#include "cli/session.h"

#include <stdexcept>
#include <utility>
#include <variant>

namespace tessellon::cli {

Session::Session(request::Request request) : request_(std::move(request)) {}

Result<Session, request::NotedError> Session::open(const CommandLine& command_line) {
  request::RequestSettings settings = command_line.settings;
  // The tool warns of skipped classes unless told to be quiet.
  settings.options.warn_on_ignored_class = !command_line.quiet;

  auto opened = request::Request::open(settings);
  if (!opened.ok()) {
    // The mapping texts were parsed with the command line, before any file
    // was read, so only an inventory error can come back here.
    auto& error = opened.error();
    if (auto* load_error = std::get_if<request::NotedError>(&error))
      return err(std::move(*load_error));
    throw std::logic_error(std::get<request::InvalidClassMapping>(error).to_string());
  }
  return Session(std::move(opened.value()));
}

Result<inventory::elements::Node, inventory::Error> Session::merge(std::string_view name) {
  request::Request own(request_.prepared(), std::nullopt, request_.threads());
  auto merged = own.merged(name);
  if (!merged.ok()) return err(std::move(merged.error()));
  return inventory::elements::Node(**merged);
}

}  // namespace tessellon::cli
