// The command-line tool `tessellon`: parses the arguments, loads the
// inventory once, runs one command and prints its answer. Standard output
// receives the whole answer or nothing; messages go to standard error.
// Exit status: 0 success, 1 inventory or output error, 2 usage error or a
// Salt master configuration that gives no usable settings; check
// and diff answer 1 for what they found (failing nodes, differences), and
// diff 2 when an inventory cannot be loaded.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/check.h"
#include "cli/check_load_failure.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/diff.h"
#include "cli/error_report.h"
#include "cli/explain.h"
#include "cli/graph.h"
#include "cli/json_output.h"
#include "cli/salt_settings.h"
#include "cli/session.h"
#include "cli/stderr_log.h"
#include "cli/terminal.h"
#include "cli/usage.h"
#include "cli/yaml_output.h"
#include "parallel/thread_count.h"
#include "provenance/repeated_failures.h"
#include "request/error.h"

namespace {

using namespace tessellon;
using inventory::value::Value;

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

void print_to(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// "tessellon: <first line>" and the rest of the text (its causes) below.
void report(std::string_view text) {
  print_to(stderr, "tessellon: ");
  print_to(stderr, text);
  if (text.empty() || text.back() != '\n') print_to(stderr, "\n");
}

// The error (each distinct resolve error once, counted) and, below it, the
// lines that say where to look.
void report_error(const request::NotedError& noted) {
  std::string text = provenance::counted_chain(noted.error);
  for (const std::string& note : noted.notes) text += "\n  " + note;
  report(text);
}

int usage_error(const cli::UsageError& error) {
  std::string text = error.message;
  if (!error.cause.empty()) text += "\ncaused by: " + error.cause;
  report(text);
  print_to(stderr, "Try 'tessellon --help' for more information.\n");
  return kExitUsage;
}

// The pillarenv override (when allowed) acts like the Python functions':
// on the named node for `node NAME` and `top NAME`, on every node for `top`,
// and on each node in turn for `inventory` (the session's request applies it).
Result<Value, request::NotedError> answer(const cli::CommandLine& command_line,
                                          cli::Session& session) {
  const auto& name = command_line.node_name;
  switch (command_line.command) {
    case cli::Command::Node: return cli::node_pillar(session, *name);
    case cli::Command::Top:
      if (name) return cli::node_top(session, *name);
      return cli::inventory_top(session);
    case cli::Command::Nodes: return cli::node_names(session);
    case cli::Command::Inventory: return cli::inventory_pillars(session);
    case cli::Command::Check:
    case cli::Command::Explain:
    case cli::Command::Diff:
    case cli::Command::Graph: break;  // they answer with their own report
  }
  return Value();
}

// The threads the inventories are read and merged on (-v shows it), and
// the count asked for (0: the cores this process may run on).
void log_threads(std::size_t asked) {
  log::event(
      log::Level::Debug, "tessellon::cli",
      [&] {
        const std::size_t threads = parallel::thread_count(asked);
        return "reading and merging on " + std::to_string(threads) +
               (threads == 1 ? " thread" : " threads");
      },
      {{"jobs", std::to_string(asked)}});
}

int write_output(const std::string& text) {
  print_to(stdout, text);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report(std::string("cannot write the output: ") + std::strerror(errno));
    return kExitError;
  }
  return 0;
}

// A command's own text, message and error, and its exit status.
int write_report(const cli::Report& r) {
  if (!r.message.empty()) report(r.message);
  if (r.error) report_error(*r.error);
  if (!r.text.empty()) {
    int written = write_output(r.text);
    if (written != 0) return written;
  }
  return r.status;
}

int run(const std::vector<std::string_view>& args) {
  auto parsed = cli::parse_command_line(args);
  if (!parsed.ok()) return usage_error(parsed.error());
  switch (parsed->action) {
    case cli::Action::Help: return write_output(std::string(cli::kHelpText));
    case cli::Action::Version: return write_output(std::string(cli::version_line()) + "\n");
    case cli::Action::Run: break;
  }

  cli::install_stderr_log(parsed->quiet ? -1 : parsed->verbosity);
  // The settings of a Salt master's entry, beneath the options given.
  if (parsed->salt_config) {
    auto configured = cli::with_salt_config(args, *parsed);
    if (!configured.ok()) {
      report(configured.error());
      return kExitUsage;
    }
    parsed = std::move(configured.value());
  }
  const cli::CommandLine& command_line = parsed.value();
  log_threads(command_line.settings.options.threads);
  if (command_line.command == cli::Command::Diff) return write_report(cli::diff(command_line));
  auto session = cli::Session::open(command_line);
  if (!session.ok() && command_line.command == cli::Command::Check && !command_line.json)
    return write_report(
        cli::check_load_failure(session.error(), cli::Style(stdout, command_line.no_color)));
  if (!session.ok()) {
    if (command_line.command == cli::Command::Check)
      return write_report(
          cli::error_report(kExitError, std::move(session.error()), command_line.json));
    report_error(session.error());
    return kExitError;
  }
  if (command_line.command == cli::Command::Check)
    return write_report(cli::check(*session, command_line));
  if (command_line.command == cli::Command::Explain)
    return write_report(cli::explain(*session, command_line));
  if (command_line.command == cli::Command::Graph)
    return write_report(cli::graph(*session, command_line));
  auto result = answer(command_line, session.value());
  if (!result.ok()) {
    report_error(result.error());
    return kExitError;
  }
  if (command_line.json) return write_output(cli::to_json(*result));
  auto yaml = cli::to_yaml(*result);
  if (!yaml.ok()) {
    report("cannot write the output as YAML: " + yaml.error());
    return kExitError;
  }
  return write_output(*yaml);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return run(args);
  } catch (const std::exception& e) {
    report(std::string("internal fault: ") + e.what());
  } catch (...) {
    report("internal fault");
  }
  return kExitError;
}
