// The settings of a tessellon entry, as the plug-ins hand them to the module:
// each key under `tessellon` is the keyword of the same name. The keys an
// entry may hold are declared here once, in the order the plug-ins list
// them, each with the command-line option through whose path it fills the
// settings record (the option's defaults stay the record's), or with none
// for the keys that change how the master keeps inventories and not what
// it answers. The thread count (`threads`, through --jobs) is read but
// changes no answer either: entries that differ only in it and in the
// unread keys answer alike. A key outside the list is warned about in the
// plug-ins' own words; a value of the wrong type is an error, as the
// master's call fails on it. Booleans may be written in YAML 1.1 words (yes, no, on, off), as
// the master reads them.
//
// The master hands ext_pillar its own pillarenv option when the entry names
// none, so the settings of an ext_pillar entry take it too. An entry cannot
// name an inventory file: with the yaml_file storage the single-file
// options keep their defaults, as in the master.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/salt_config.h"
#include "cli/salt_entry.h"
#include "inventory/value/value.h"
#include "request/settings.h"
#include "result.h"

namespace tessellon::cli {

// The keys an entry of `section` accepts, in the plug-ins' order.
std::vector<std::string_view> accepted_entry_keys(SaltSection section);

// The settings record the entry gives (the defaults where it says nothing).
Result<request::RequestSettings, std::string> settings_from_entry(const SaltEntry& entry,
                                                                  const SaltConfig& config);

// Whether two entries' settings give the same answers: equal but for the
// keys that change no answer.
bool same_answers(const inventory::value::Value& a, const inventory::value::Value& b);

// The command line `args` parsed over the settings of the entry that
// `given` (their first parse) selects in its --salt-config; the error says
// what is wrong and where.
Result<CommandLine, std::string> with_salt_config(const std::vector<std::string_view>& args,
                                                  const CommandLine& given);

}  // namespace tessellon::cli
