// The name of one tessellon entry of a Salt master's configuration, as
// --salt-entry takes it and the tool's messages print it: "ext_pillar:N",
// the Nth tessellon entry of the ext_pillar list (counted from 1, in the
// order the master calls them; "ext_pillar" alone is the first), or
// "master_tops", the tessellon entry of master_tops.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessellon::cli {

enum class SaltSection { ExtPillar, MasterTops };

struct EntryName {
  SaltSection section = SaltSection::ExtPillar;
  std::size_t ordinal = 1;  // ext_pillar only

  std::string text() const;
  bool operator==(const EntryName&) const = default;
};

// The section's own name: "ext_pillar" or "master_tops".
std::string_view section_text(SaltSection section);

// Nothing for a text that names no entry.
std::optional<EntryName> entry_name_from_text(std::string_view text);

}  // namespace tessellon::cli
