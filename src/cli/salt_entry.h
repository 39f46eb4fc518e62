// The tessellon entries of a Salt master's configuration, and the one whose
// settings the tool takes. The entries are each `tessellon` key of the
// ext_pillar list (ext_pillar:1, ext_pillar:2, ... in the order the master
// calls them) and the `tessellon` key of master_tops. --salt-entry names
// one; without it, `top` takes master_tops and every other command the
// first of ext_pillar, each falling back on the other section when its own
// has none. When the rule chose and another entry holds settings that
// answer differently, a warning names the entry taken (and the files that
// write it), the others and --salt-entry; otherwise an info event names the
// entry taken and its files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/salt_config.h"
#include "cli/salt_entry_name.h"
#include "inventory/value/value.h"
#include "result.h"

namespace tessellon::cli {

struct SaltEntry {
  EntryName name;
  inventory::value::Value settings;  // the value under `tessellon`, as the master has it
  std::vector<std::string> files;    // the files that write it (absolute)

  // "ext_pillar:1 (/etc/salt/master.d/tessellon.conf)".
  std::string where() const;
};

// Every entry, those of ext_pillar first; an error when ext_pillar is not a
// list of mappings or master_tops not a mapping (the master refuses them).
Result<std::vector<SaltEntry>, std::string> salt_entries(const SaltConfig& config);

// The entry `named`, else the first of `preferred`, else the first of the
// other section; an error naming the configuration when there is none.
Result<SaltEntry, std::string> choose_salt_entry(const SaltConfig& config,
                                                 const std::optional<EntryName>& named,
                                                 SaltSection preferred);

}  // namespace tessellon::cli
