/*
 * Turns one tessellon entry of a Salt master's configuration into the settings record that the
 * command line is then parsed over. with_salt_config drives the work: it reads the configuration,
 * chooses an entry, lets settings_from_entry fill a record and parses the same arguments again on
 * top, so an option given on the line beats the entry. The table kEntryKeys says which section
 * takes a key, what form its value needs and which command-line option applies it. same_answers
 * reads the same table to leave out keys that change no answer. A bad value ends the work with an
 * error text, while an unknown key is only logged as a warning.
 */
#include "cli/salt_settings.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

#include "cli/nearest_name.h"
#include "cli/quoting.h"
#include "log/log.h"

namespace tessellon::cli {
namespace {

using inventory::value::Array;
using inventory::value::Boolean;
using inventory::value::Hash;
using inventory::value::Integer;
using inventory::value::Map;
using inventory::value::String;
using inventory::value::Value;


// What a key's value must be, as the module's parameter takes it.
enum class Form {
  Text,          // a string
  OptionalText,  // a string, or null for none
  Flag,          // true or false
  TextList,      // a list of strings, or null for none
  Count,         // an integer, 0 or more, or null for none
  Unread,        // changes no answer: not read
};

// One row of the key table. A row with a read form needs an option name, because apply_key passes
// it on to apply_inventory_option; the rows without one are the Unread ones, for which apply_key
// returns first.
struct EntryKey {
  std::string_view key;
  std::string_view option = {};  // the command-line option, without "--"; empty when Unread
  Form form;
  bool pillar_only = false;  // accepted by ext_pillar, not by master_tops
  bool answers = true;       // false: changes how fast or how the master keeps, not answers
};

// The order here is the order accepted_entry_keys returns and the unknown-setting warning prints.
// Key and option need not match in name: threads goes through jobs, and class_mappings through
// class-mapping, which takes one mapping at a time.
constexpr std::array kEntryKeys{
    EntryKey{"pillarenv", "pillarenv", Form::OptionalText},
    EntryKey{"storage_type", "storage-type", Form::Text},
    EntryKey{"inventory_base_uri", "inventory-base-uri", Form::Text},
    EntryKey{"nodes_uri", "nodes-uri", Form::Text},
    EntryKey{"classes_uri", "classes-uri", Form::Text},
    EntryKey{"class_mappings", "class-mapping", Form::TextList},
    EntryKey{"class_mappings_match_path", "class-mappings-match-path", Form::Flag},
    EntryKey{"compose_node_name", "compose-node-name", Form::Flag},
    EntryKey{"default_environment", "default-environment", Form::Text},
    EntryKey{"allow_adapter_env_override", "allow-adapter-env-override", Form::Flag},
    EntryKey{"ignore_class_notfound", "ignore-class-notfound", Form::Flag},
    EntryKey{.key = "cache", .form = Form::Unread, .answers = false},
    EntryKey{.key = "cache_validation", .form = Form::Unread, .answers = false},
    EntryKey{"skip_failed_nodes", "skip-failed-nodes", Form::Flag},
    EntryKey{"skip_failed_query_renders", "skip-failed-query-renders", Form::Flag},
    EntryKey{.key = "threads", .option = "jobs", .form = Form::Count, .answers = false},
    EntryKey{.key = "propagate_pillar_data_to_layrix", .form = Form::Unread, .pillar_only = true,
             .answers = false},
    EntryKey{.key = "cache_budget", .form = Form::Unread, .answers = false},
};
// apply_key drops the value of an Unread key without looking at it. Were such a key marked as
// answering, same_answers would call two entries different over a value that never reaches the
// settings, so the build stops instead.
static_assert(std::none_of(kEntryKeys.begin(), kEntryKeys.end(),
                           [](const EntryKey& k) { return k.form == Form::Unread && k.answers; }),
              "a key that is not read cannot change an answer");

// The result points into the constant table, so it stays valid for the whole run. A pillar_only
// key looked up for master_tops gives null, just like a misspelt one, and so ends in the same
// warning.
const EntryKey* find_key(std::string_view key, SaltSection section) {
  for (const EntryKey& entry : kEntryKeys)
    if (entry.key == key && (!entry.pillar_only || section == SaltSection::ExtPillar)) return &entry;
  return nullptr;
}

// Both the suggestion and the full list come from the keys of this section alone, so a master_tops
// entry is not pointed to a key that only ext_pillar takes. The list is printed only when
// nearest_name finds no candidate.
std::string unknown_setting_text(std::string_view key, SaltSection section) {
  const auto accepted = accepted_entry_keys(section);
  std::string text = "unknown setting " + single_quoted(key) + " under " +
                     std::string(section_text(section)) + " tessellon is ignored; ";
  if (auto nearest = nearest_name(key, accepted)) return text + "did you mean " + single_quoted(*nearest) + "?";
  text += "the settings are: ";
  for (std::size_t i = 0; i < accepted.size(); ++i) text += (i > 0 ? ", " : "") + std::string(accepted[i]);
  return text;
}

// Completes the "must be ..." part of apply_key's error. Unread shares the fallback text, but
// apply_key returns for that form before it builds an error.
std::string_view form_text(Form form) {
  switch (form) {
    case Form::Text: return "text";
    case Form::OptionalText: return "text or null";
    case Form::Flag: return "true or false";
    case Form::TextList: return "a list of texts or null";
    case Form::Count: return "a whole number, 0 or more, or null";
    case Form::Unread: break;
  }
  return "anything";
}

// A boolean as the master reads it: YAML 1.1 also takes these words.
std::optional<bool> flag_of(const Value& value) {
  if (const auto* b = value.get_if<Boolean>()) return b->value;
  const auto* s = value.get_if<String>();
  if (!s) return std::nullopt;
  // Words are compared whole and in these three spellings only: "YES" is true, while "yEs" or "y"
  // gives nothing and becomes a type error in apply_key. A boolean has already returned above, so
  // this sees only strings.
  for (std::string_view word : {"yes", "Yes", "YES", "on", "On", "ON"})
    if (s->text.view() == word) return true;
  for (std::string_view word : {"no", "No", "NO", "off", "Off", "OFF"})
    if (s->text.view() == word) return false;
  return std::nullopt;
}

// Applies one key's value to `settings` through its command-line option;
// the error says what the value must be.
Result<void, std::string> apply_key(const EntryKey& key, const Value& value,
                                    request::RequestSettings& settings) {
  // Flattens the option's structured error into one text, with the cause on a line of its own,
  // because the callers up to with_salt_config carry plain strings.
  const auto option = [&](std::string_view text) -> Result<void, std::string> {
    auto applied = apply_inventory_option(key.option, text, settings);
    if (applied.ok()) return {};
    std::string message = std::move(applied.error().message);
    if (!applied.error().cause.empty()) message += "\ncaused by: " + applied.error().cause;
    return err(std::move(message));
  };
  const auto* text = value.get_if<String>();
  switch (key.form) {
    case Form::Unread: return {};
    case Form::OptionalText:
      // Null counts as not given, so the record keeps what it had. Anything else is held to the
      // same rule as Text, hence the fall through.
      if (value.is_null()) return {};
      [[fallthrough]];
    case Form::Text:
      if (!text) break;
      return option(text->text.view());
    case Form::Flag: {
      auto flag = flag_of(value);
      if (!flag) break;
      // Only true runs the option. False has nothing to undo, since settings_from_entry starts
      // from a fresh record and applies each key once.
      if (*flag) return option({});
      return {};  // every flag is off unless given
    }
    case Form::TextList: {
      if (value.is_null()) return {};
      const auto* list = value.get_if<Array>();
      if (!list) break;
      // The whole list is checked before its first item is applied, which makes the get<String>()
      // below valid. A list such as ["* common", 3] is refused as a whole with the form error.
      if (!std::all_of(list->items->begin(), list->items->end(),
                       [](const Value& v) { return v.is<String>(); }))
        break;
      // Null returned above and leaves the member unset, while [] sets it to an empty list, so the
      // two stay distinguishable to later code.
      if (!settings.class_mappings) settings.class_mappings.emplace();  // an empty list is a list
      // Items go through the option in list order, and the first failure stops the loop. Items
      // before it are already in the record, which does no harm because settings_from_entry
      // returns the error in place of the record.
      for (const Value& item : *list->items)
        if (auto applied = option(item.get<String>().text.view()); !applied.ok()) return applied;
      return {};
    }
    case Form::Count: {
      if (value.is_null()) return {};
      const auto* number = value.get_if<Integer>();
      // Zero passes and -1 breaks out to the form error, so a negative count is reported in the
      // words of the setting and not in those of the command-line option.
      if (!number || number->value < 0) break;
      return option(std::to_string(number->value));
    }
  }
  // Each break in the switch lands here: the value had the wrong type or range for the key's form.
  // Errors raised by the option itself have returned earlier with their own text.
  return err("setting " + single_quoted(key.key) + " must be " + std::string(form_text(key.form)) +
             ", not " + describe_config_value(value));
}

}  // namespace

// The views refer to string literals in the table and outlive the vector. ext_pillar gets all 18
// keys, master_tops 17, without the pillar_only one.
std::vector<std::string_view> accepted_entry_keys(SaltSection section) {
  std::vector<std::string_view> keys;
  for (const EntryKey& entry : kEntryKeys)
    if (!entry.pillar_only || section == SaltSection::ExtPillar) keys.push_back(entry.key);
  return keys;
}

Result<request::RequestSettings, std::string> settings_from_entry(const SaltEntry& entry,
                                                                  const SaltConfig& config) {
  const auto fault = [&](std::string message) {
    return err("the settings of " + entry.where() + ": " + std::move(message));
  };
  const SaltSection section = entry.name.section;
  // Stays empty for the accepted values that are not mappings: an empty list in either section,
  // and null under master_tops. The loop below then does nothing, but an ext_pillar entry written
  // as [] still takes the master's pillarenv.
  Map keys;
  if (const auto* h = entry.settings.get_if<Hash>()) {
    keys = *h->map;
  } else if (!(entry.settings.is_null() && section == SaltSection::MasterTops) &&
             !(entry.settings.is<Array>() && entry.settings.get<Array>().items->empty())) {
    // The master passes anything but a mapping as positional arguments,
    // which the plug-in does not take (master_tops reads null as none).
    return fault("tessellon must hold a mapping of settings, not " +
                 describe_config_value(entry.settings));
  }

  request::RequestSettings settings;
  for (auto setting : keys) {
    if (!setting.key.is_string()) return fault("setting names must be text, not " + setting.key.debug());
    const std::string_view name = setting.key.as_string().view();
    const EntryKey* key = find_key(name, section);
    if (!key) {
      // Unlike a wrong type, an unknown name does not fail the entry: the key is skipped and the
      // remaining ones still apply.
      log::warn(kSaltConfigTarget, unknown_setting_text(name, section));
      continue;
    }
    if (auto applied = apply_key(*key, setting.value, settings); !applied.ok())
      return fault(std::move(applied.error()));
  }
  // The test is whether the entry holds the key, not whether it holds a value: an entry with
  // pillarenv: null keeps the master's option out, just as one with a text does. A null master
  // option counts as absent.
  const Value* master_pillarenv = config.options.find("pillarenv");
  if (section == SaltSection::ExtPillar && !keys.contains("pillarenv") && master_pillarenv &&
      !master_pillarenv->is_null()) {
    const auto* text = master_pillarenv->get_if<String>();
    // Returned without the fault prefix, because the value at fault belongs to the master's own
    // options and not to the entry.
    if (!text)
      return err("the master's pillarenv must be text or null, not " +
                 describe_config_value(*master_pillarenv));
    settings.pillarenv = std::string(text->text.view());
  }
  settings.options.storage.yaml_file = {};
  return settings;
}

// Compares copies of the two mappings with the non-answering keys taken out. {nodes_uri: n,
// threads: 2} and {nodes_uri: n, threads: 8} both shrink to {nodes_uri: n} and count as the same.
// Values that are not mappings are compared as they stand.
bool same_answers(const Value& a, const Value& b) {
  const auto answering = [](const Value& v) {
    const auto* h = v.get_if<Hash>();
    if (!h) return v;
    Map kept;
    for (auto entry : *h->map) {
      // Looked up as ext_pillar whatever the entry's section, since that section accepts the full
      // table. With master_tops the pillar_only key would come back as unknown and be kept as a
      // difference.
      const EntryKey* key =
          entry.key.is_string() ? find_key(entry.key.as_string().view(), SaltSection::ExtPillar)
                                : nullptr;
      // Unknown and non-text keys are kept, so entries that differ in one of them do not count as
      // the same.
      if (!key || key->answers) kept.insert_new(entry.key, entry.value);
    }
    return Value::hash(std::move(kept));
  };
  return config_values_equal(answering(a), answering(b));
}

// given.salt_config must hold a value, as it is dereferenced unchecked; given.salt_entry is handed
// on as it is. Errors from reading, choosing and converting come back as texts, in that order of
// steps.
Result<CommandLine, std::string> with_salt_config(const std::vector<std::string_view>& args,
                                                  const CommandLine& given) {
  auto config = read_salt_config(*given.salt_config);
  if (!config.ok()) return err(std::move(config.error()));
  // Only a preference: choose_salt_entry gets it together with the entry the user named, if there
  // is one.
  const SaltSection preferred =
      given.command == Command::Top ? SaltSection::MasterTops : SaltSection::ExtPillar;
  auto entry = choose_salt_entry(*config, given.salt_entry, preferred);
  if (!entry.ok()) return err(std::move(entry.error()));
  auto settings = settings_from_entry(*entry, *config);
  if (!settings.ok()) return err(std::move(settings.error()));
  // Parsing over the entry's record, and not merging two finished records, is what lets an option
  // on the line override a setting while the untouched settings remain.
  auto parsed = parse_command_line(args, *settings);
  // The same arguments parsed before; only the settings beneath them changed.
  if (!parsed.ok()) throw std::logic_error(parsed.error().message);
  return std::move(*parsed);
}

}  // namespace tessellon::cli
