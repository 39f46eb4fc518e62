/*
 * Turns the program's arguments into a CommandLine laid over the settings the caller starts from.
 * The parser walks the arguments once, looks options up in one table and applies them as they
 * come, while the other arguments are set aside. Rules that involve several options, and the
 * command with its operands, are checked after the walk, so the order of options does not matter
 * to them. The first error ends parsing, and a request for help or the version ends it early with
 * success. Inventory options pass through one shared function, which is also open to callers that
 * have an option name and value from elsewhere.
 */
#include "cli/command_line.h"

#include <array>
#include <charconv>
#include <stdexcept>

#include "cli/quoting.h"
#include "inventory/class_mapping/class_mapping.h"

namespace tessellon::cli {
namespace {

using inventory::options::StorageType;

// Each id needs a row in kOptions and a case in Parser::apply or apply_setting. An id handled in
// neither ends in the logic_error of apply_setting as soon as the option is used.
enum class OptionId {
  InventoryBaseUri,
  NodesUri,
  ClassesUri,
  StorageType,
  InventoryFile,
  ClassMapping,
  ClassMappingsMatchPath,
  ComposeNodeName,
  DefaultEnvironment,
  IgnoreClassNotfound,
  SkipFailedNodes,
  SkipFailedQueryRenders,
  Pillarenv,
  AllowAdapterEnvOverride,
  Jobs,
  SaltConfig,
  SaltEntry,
  Json,
  Dot,
  NoColor,
  Verbose,
  Quiet,
  Help,
  Version,
};

struct OptionInfo {
  OptionId id;
  std::string_view long_name;  // without the leading "--"
  char short_name;             // 0 when there is none
  bool takes_value;
};

// Lookups return the first row that matches, so long names and non-zero short letters must be
// unique. `takes_value` decides whether the parser consumes a following argument, so a wrong value
// there shifts the meaning of the rest of the line.
constexpr std::array kOptions{
    OptionInfo{OptionId::InventoryBaseUri, "inventory-base-uri", 'b', true},
    OptionInfo{OptionId::NodesUri, "nodes-uri", 0, true},
    OptionInfo{OptionId::ClassesUri, "classes-uri", 0, true},
    OptionInfo{OptionId::StorageType, "storage-type", 0, true},
    OptionInfo{OptionId::InventoryFile, "inventory-file", 0, true},
    OptionInfo{OptionId::ClassMapping, "class-mapping", 0, true},
    OptionInfo{OptionId::ClassMappingsMatchPath, "class-mappings-match-path", 0, false},
    OptionInfo{OptionId::ComposeNodeName, "compose-node-name", 0, false},
    OptionInfo{OptionId::DefaultEnvironment, "default-environment", 0, true},
    OptionInfo{OptionId::IgnoreClassNotfound, "ignore-class-notfound", 0, false},
    OptionInfo{OptionId::SkipFailedNodes, "skip-failed-nodes", 0, false},
    OptionInfo{OptionId::SkipFailedQueryRenders, "skip-failed-query-renders", 0, false},
    OptionInfo{OptionId::Pillarenv, "pillarenv", 0, true},
    OptionInfo{OptionId::AllowAdapterEnvOverride, "allow-adapter-env-override", 0, false},
    OptionInfo{OptionId::Jobs, "jobs", 'j', true},
    OptionInfo{OptionId::SaltConfig, "salt-config", 0, true},
    OptionInfo{OptionId::SaltEntry, "salt-entry", 0, true},
    OptionInfo{OptionId::Json, "json", 0, false},
    OptionInfo{OptionId::Dot, "dot", 0, false},
    OptionInfo{OptionId::NoColor, "no-color", 0, false},
    OptionInfo{OptionId::Verbose, "verbose", 'v', false},
    OptionInfo{OptionId::Quiet, "quiet", 'q', false},
    OptionInfo{OptionId::Help, "help", 'h', false},
    OptionInfo{OptionId::Version, "version", 0, false},
};

// Names must match in full: "nodes" does not find "nodes-uri". The pointer leads into the constant
// table and stays valid for the whole run; null means unknown.
const OptionInfo* find_long(std::string_view name) {
  for (const auto& option : kOptions)
    if (option.long_name == name) return &option;
  return nullptr;
}

const OptionInfo* find_short(char c) {
  for (const auto& option : kOptions)
    if (option.short_name == c) return &option;
  return nullptr;
}

// Messages use the long name even when the short one was typed: a lone "-b" is reported as
// '--inventory-base-uri' needing a value.
std::string display_name(const OptionInfo& option) { return "--" + std::string(option.long_name); }

UsageError usage(std::string message, std::string cause = {}) {
  return UsageError{std::move(message), std::move(cause)};
}

// The thread count --jobs gives: decimal digits only (no sign, no blank),
// within the range of a count; 0 leaves the choice to the cores at hand.
std::optional<std::size_t> thread_count_from_text(std::string_view text) {
  std::size_t count = 0;
  const char* end = text.data() + text.size();
  auto [stop, fault] = std::from_chars(text.data(), end, count);
  // Both tests are needed. "8x" parses as 8 but stops before the end; an empty text, "-1" or a
  // number too large for the type sets the fault. "08" is accepted as 8.
  if (fault != std::errc() || stop != end) return std::nullopt;
  return count;
}

// What an inventory option sets in `settings`: its value, or true for a
// flag. Every option that fills the settings record does so here, whether
// it comes from the command line or from a Salt master's configuration.
Result<void, UsageError> apply_setting(OptionId id, std::string_view value,
                                       request::RequestSettings& settings) {
  auto& storage = settings.options.storage;
  auto& fs = storage.yaml_fs;
  switch (id) {
    case OptionId::InventoryBaseUri: fs.inventory_base_uri = value; break;
    case OptionId::NodesUri: fs.nodes_uri = value; break;
    case OptionId::ClassesUri: fs.classes_uri = value; break;
    // The type is assigned only after the text has been understood, so a bad value leaves the
    // settings as they were.
    case OptionId::StorageType: {
      auto type = request::storage_type_from_text(value);
      if (!type.ok()) return err(usage(std::move(type.error())));
      storage.storage_type = type.value();
      break;
    }
    case OptionId::InventoryFile: storage.yaml_file.inventory_file = value; break;
    case OptionId::ClassMapping: {
      // Parsed here just to report a bad mapping at once; what is stored is the text, not the
      // parsed form.
      auto parsed = inventory::class_mapping::ClassMapping::parse(value);
      if (!parsed.ok()) {
        const auto& e = parsed.error();
        return err(usage("invalid class_mapping " + single_quoted(value) + ": " + e.to_string(),
                         e.cause()));
      }
      // The list is created with its first mapping, so an absent list (none given) stays distinct
      // from a list that exists.
      if (!settings.class_mappings) settings.class_mappings.emplace();
      settings.class_mappings->emplace_back(value);
      break;
    }
    case OptionId::ClassMappingsMatchPath: settings.class_mappings_match_path = true; break;
    case OptionId::ComposeNodeName: fs.compose_node_name = true; break;
    // Written to both storages, because the storage type may still change: a later --storage-type,
    // or --inventory-file through check_storage, can select the other one.
    case OptionId::DefaultEnvironment:
      fs.default_environment = value;
      storage.yaml_file.default_environment = value;
      break;
    case OptionId::IgnoreClassNotfound: settings.options.ignore_class_notfound = true; break;
    case OptionId::SkipFailedNodes: settings.options.skip_failed_nodes = true; break;
    case OptionId::SkipFailedQueryRenders: settings.options.skip_failed_query_renders = true; break;
    case OptionId::Pillarenv: settings.pillarenv = std::string(value); break;
    case OptionId::AllowAdapterEnvOverride: settings.allow_adapter_env_override = true; break;
    case OptionId::Jobs: {
      auto count = thread_count_from_text(value);
      if (!count)
        return err(usage("invalid --jobs " + single_quoted(value) +
                         ": a number of threads, 0 for every core"));
      settings.options.threads = *count;
      break;
    }
    // Reached by a mistake in the program rather than by user input, such as
    // apply_inventory_option called with "json", which is in the table but fills no setting.
    default: throw std::logic_error("not an inventory option");
  }
  return {};
}

// Good for one run: the result is moved out of the parser and the position and flags are not
// reset. It keeps a reference to the argument vector, which must outlive it, but its own copy of
// the settings.
class Parser {
 public:
  Parser(const std::vector<std::string_view>& args, const request::RequestSettings& settings)
      : args_(args) {
    cl_.settings = settings;
  }

  Result<CommandLine, UsageError> run() {
    std::vector<std::string_view> positional;
    bool options_ended = false;
    for (pos_ = 0; pos_ < args_.size(); ++pos_) {
      std::string_view arg = args_[pos_];
      // An empty argument and a lone "-" are shorter than two characters and so count as
      // positional. After "--" everything does, which lets a node name begin with a dash.
      if (options_ended || arg.size() < 2 || arg[0] != '-') {
        positional.push_back(arg);
      } else if (arg == "--") {
        options_ended = true;
      } else if (arg.substr(0, 2) == "--") {
        // The call may move pos_ on by one when the option takes its value from the next argument,
        // so that value is not read again as an option.
        if (auto e = long_option(arg.substr(2)); !e.ok()) return err(std::move(e.error()));
      } else {
        if (auto e = short_options(arg.substr(1)); !e.ok()) return err(std::move(e.error()));
      }
      // Stops at once and passes over the checks below, so "--help --bogus" succeeds without a
      // command. In "--bogus --help" the unknown option is met first and fails.
      if (cl_.action != Action::Run) return std::move(cl_);
    }
    if (cl_.quiet && cl_.verbosity > 0)
      return err(usage("options '--quiet' and '--verbose' exclude each other"));
    if (cl_.salt_entry && !cl_.salt_config)
      return err(usage("option '--salt-entry' needs --salt-config"));
    if (auto e = check_storage(); !e.ok()) return err(std::move(e.error()));
    // Has to run before check_graph_output, which depends on the command this call finds.
    if (auto e = take_positional(positional); !e.ok()) return err(std::move(e.error()));
    if (auto e = check_graph_output(); !e.ok()) return err(std::move(e.error()));
    return std::move(cl_);
  }

 private:
  Result<void, UsageError> long_option(std::string_view body) {
    std::string_view name = body;
    // Keeps "--nodes-uri=", an empty value, apart from "--nodes-uri", which takes the next
    // argument. The split is at the first "=", so "--nodes-uri=a=b" gives the value "a=b".
    std::optional<std::string_view> inline_value;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      inline_value = body.substr(eq + 1);
    }
    const OptionInfo* option = find_long(name);
    if (!option) return err(usage("unknown option " + single_quoted("--" + std::string(name))));
    if (!option->takes_value) {
      if (inline_value)
        return err(usage("option " + single_quoted(display_name(*option)) + " takes no value"));
      return apply(*option, {});
    }
    if (inline_value) return apply(*option, *inline_value);
    return apply_next_value(*option);
  }

  // A cluster like "-vv" or "-b/srv/inv": flags may be grouped; an option
  // that takes a value takes the rest of the cluster, or the next argument.
  Result<void, UsageError> short_options(std::string_view cluster) {
    for (std::size_t i = 0; i < cluster.size(); ++i) {
      const OptionInfo* option = find_short(cluster[i]);
      if (!option)
        return err(usage("unknown option " + single_quoted(std::string("-") + cluster[i])));
      if (!option->takes_value) {
        if (auto e = apply(*option, {}); !e.ok()) return e;
        // Help ends the cluster too: in "-hx" the unknown letter x is never looked at.
        if (cl_.action != Action::Run) return {};
        continue;
      }
      // The rest is taken as it stands, with no "=" removed: "-vb/srv" counts one -v and gives
      // "/srv", but "-b=/srv" gives "=/srv".
      if (i + 1 < cluster.size()) return apply(*option, cluster.substr(i + 1));
      return apply_next_value(*option);
    }
    return {};
  }

  // The next argument is taken whatever it looks like, a leading dash or "--" included: "--jobs
  // --json" fails because "--json" is not a number, and does not turn JSON on.
  Result<void, UsageError> apply_next_value(const OptionInfo& option) {
    if (pos_ + 1 >= args_.size())
      return err(usage("option " + single_quoted(display_name(option)) + " needs a value"));
    ++pos_;
    return apply(option, args_[pos_]);
  }

  // Cases that return belong to the command line alone. Those that break only note that the option
  // was given, then go on to apply_setting with the inventory options.
  Result<void, UsageError> apply(const OptionInfo& option, std::string_view value) {
    switch (option.id) {
      case OptionId::StorageType: storage_type_given_ = true; break;
      case OptionId::InventoryFile: inventory_file_given_ = true; break;
      case OptionId::ClassMapping:
        // Mappings given here replace those of the settings started from.
        if (!class_mapping_given_) cl_.settings.class_mappings.reset();
        // From here on mappings are appended: starting from settings with m1, "--class-mapping a
        // --class-mapping b" leaves a and b in that order.
        class_mapping_given_ = true;
        break;
      case OptionId::SaltConfig: cl_.salt_config = std::string(value); return {};
      case OptionId::SaltEntry: {
        auto name = entry_name_from_text(value);
        if (!name)
          return err(usage("invalid --salt-entry " + single_quoted(value) +
                           ": ext_pillar, ext_pillar:N (the Nth tessellon entry) or master_tops"));
        cl_.salt_entry = *name;
        return {};
      }
      case OptionId::Json: cl_.json = true; return {};
      case OptionId::Dot: cl_.dot = true; return {};
      case OptionId::NoColor: cl_.no_color = true; return {};
      case OptionId::Verbose: ++cl_.verbosity; return {};
      case OptionId::Quiet: cl_.quiet = true; return {};
      case OptionId::Help: cl_.action = Action::Help; return {};
      case OptionId::Version: cl_.action = Action::Version; return {};
      default: break;
    }
    return apply_setting(option.id, value, cl_.settings);
  }

  // --inventory-file selects the single-file storage unless --storage-type
  // names the directory tree, which cannot use it.
  Result<void, UsageError> check_storage() {
    // Only options typed on the command line count here; a storage type or inventory file that
    // came with the starting settings is left alone.
    if (!inventory_file_given_) return {};
    auto& storage = cl_.settings.options.storage;
    if (!storage_type_given_) {
      // This also overrides a directory storage that the starting settings had selected.
      storage.storage_type = StorageType::YamlFile;
    } else if (storage.storage_type != StorageType::YamlFile) {
      return err(usage("option '--inventory-file' needs --storage-type yaml_file"));
    }
    return {};
  }

  // --dot is the graph's other output; the graph has no JSON form.
  Result<void, UsageError> check_graph_output() const {
    if (cl_.dot && cl_.command != Command::Graph)
      return err(usage("option '--dot' is only for the command 'graph'"));
    if (cl_.json && cl_.command == Command::Graph)
      return err(usage("the command 'graph' has no JSON output (--dot gives Graphviz)"));
    return {};
  }

  Result<void, UsageError> take_positional(const std::vector<std::string_view>& positional) {
    if (positional.empty())
      return err(
          usage("missing command: node, top, nodes, inventory, check, explain, diff or graph"));
    std::string_view name = positional[0];
    // The most positional arguments the command accepts, its own name included. Thus "nodes web1"
    // fails on web1, while "top web1" is allowed. Commands with other shapes, explain and diff,
    // check their counts themselves and return early.
    std::size_t allowed = 1;
    if (name == "node") {
      cl_.command = Command::Node;
      if (positional.size() < 2) return err(usage("command 'node' needs a node name"));
      allowed = 2;
    } else if (name == "top") {
      cl_.command = Command::Top;
      allowed = 2;
    } else if (name == "nodes") {
      cl_.command = Command::Nodes;
    } else if (name == "inventory") {
      cl_.command = Command::Inventory;
    } else if (name == "check") {
      cl_.command = Command::Check;
    } else if (name == "explain") {
      cl_.command = Command::Explain;
      if (positional.size() < 2) return err(usage("command 'explain' needs a node name"));
      if (positional.size() > 3)
        return err(usage("unexpected argument " + single_quoted(positional[3])));
      cl_.node_name = std::string(positional[1]);
      if (positional.size() == 3) cl_.explain_path = std::string(positional[2]);
      return {};
    } else if (name == "graph") {
      cl_.command = Command::Graph;
      allowed = 2;
    } else if (name == "diff") {
      cl_.command = Command::Diff;
      if (positional.size() < 3)
        return err(usage("command 'diff' needs two inventory directories"));
      cl_.diff_old = std::string(positional[1]);
      cl_.diff_new = std::string(positional[2]);
      // Whatever follows the two directories names nodes: "diff old new web1 web2" keeps web1 and
      // web2. With just the directories the list is empty.
      cl_.diff_nodes.assign(positional.begin() + 3, positional.end());
      return {};
    } else {
      return err(usage("unknown command " + single_quoted(name)));
    }
    if (allowed == 2 && positional.size() >= 2) cl_.node_name = std::string(positional[1]);
    if (positional.size() > allowed)
      return err(usage("unexpected argument " + single_quoted(positional[allowed])));
    return {};
  }

  const std::vector<std::string_view>& args_;
  // Shared by the loop in run and by apply_next_value: it stands on the argument being read, or on
  // the value just taken, and the loop then steps past it.
  std::size_t pos_ = 0;
  CommandLine cl_;
  // These three flags record what was typed, which the settings cannot show since they may have
  // held the same values from the start.
  bool storage_type_given_ = false;
  bool inventory_file_given_ = false;
  bool class_mapping_given_ = false;
};

}  // namespace

Result<CommandLine, UsageError> parse_command_line(const std::vector<std::string_view>& args,
                                                   const request::RequestSettings& settings) {
  return Parser(args, settings).run();
}

// Takes the name without dashes and throws on an unknown one. It goes around the parser's own
// rules: an inventory file does not select the single-file storage, and class mappings are added
// to those present instead of replacing them. For a flag `value` is ignored, so a call turns it on
// even with the text "false"; callers must leave out flags that are off.
Result<void, UsageError> apply_inventory_option(std::string_view long_name, std::string_view value,
                                                request::RequestSettings& settings) {
  const OptionInfo* option = find_long(long_name);
  if (!option) throw std::logic_error("no option --" + std::string(long_name));
  return apply_setting(option->id, value, settings);
}

}  // namespace tessellon::cli
