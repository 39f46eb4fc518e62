/*
 * Converts entry names to text and back. A master_tops name carries no number, while "ext_pillar"
 * alone is read as ext_pillar:1.
 */
#include "cli/salt_entry_name.h"

#include "text/ascii.h"

namespace tessellon::cli {

std::string_view section_text(SaltSection section) {
  return section == SaltSection::ExtPillar ? "ext_pillar" : "master_tops";
}

std::string EntryName::text() const {
  if (section == SaltSection::MasterTops) return std::string(section_text(section));
  return std::string(section_text(section)) + ":" + std::to_string(ordinal);
}

std::optional<EntryName> entry_name_from_text(std::string_view text) {
  if (text == section_text(SaltSection::MasterTops)) return EntryName{SaltSection::MasterTops, 1};
  const std::string_view pillar = section_text(SaltSection::ExtPillar);
  if (text.substr(0, pillar.size()) != pillar) return std::nullopt;
  text.remove_prefix(pillar.size());
  if (text.empty()) return EntryName{SaltSection::ExtPillar, 1};
  if (text.front() != ':') return std::nullopt;
  text.remove_prefix(1);
  std::size_t ordinal = 0;
  for (char c : text) {
    // The bound is tested before each multiplication, so the ordinal cannot overflow however many
    // digits follow; the largest one accepted is 10000009. Leading zeros are allowed.
    if (!text::is_ascii_digit(c) || ordinal > 1'000'000) return std::nullopt;
    ordinal = ordinal * 10 + static_cast<std::size_t>(c - '0');
  }
  // Rejects "ext_pillar:" with nothing after the colon, and zero, as ordinals start at 1.
  if (text.empty() || ordinal == 0) return std::nullopt;
  return EntryName{SaltSection::ExtPillar, ordinal};
}

}  // namespace tessellon::cli
