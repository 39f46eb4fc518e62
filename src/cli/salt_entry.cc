/*
 * Finds the tessellon entries in a configuration that has already been read, and picks the one to
 * use. salt_entries() checks the shape of the merged options, numbers the entries it finds there,
 * and goes back to each file's own options to learn who wrote them. choose_salt_entry() builds on
 * that list: it looks up a named entry or applies the order of preference, then compares the
 * settings of the rest with the chosen ones to decide between a warning and an info event. The
 * configuration is only read, never changed.
 */
#include "cli/salt_entry.h"

#include <algorithm>
#include <utility>

#include "cli/quoting.h"
#include "cli/salt_settings.h"
#include "log/log.h"

namespace tessellon::cli {
namespace {

using inventory::value::Array;
using inventory::value::Hash;
using inventory::value::Map;
using inventory::value::Value;

constexpr std::string_view kKey = "tessellon";

// The last separator stands only before the final item: a, b and c with " and " give "a, b and c".
// One item stands alone, and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& items, std::string_view last_separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? std::string(last_separator) : ", ";
    text += items[i];
  }
  return text;
}

// The files of the configuration that write `option`, to name in a message.
std::string writers_of(const SaltConfig& config, std::string_view option) {
  std::vector<std::string> files;
  for (const auto& file : config.files)
    if (file.options.contains(option)) files.push_back(single_quoted(file.path));
  // When no file read holds the option, the message still names the configuration's main file.
  return files.empty() ? single_quoted(config.path) : joined(files, " and ");
}

// The values under `tessellon` in the ext_pillar items of `options`.
std::vector<const Value*> pillar_settings(const Map& options) {
  // The pointers lead into `options`, which must outlive them. A wrong shape gives an empty result
  // rather than an error, because files_of() also passes the options of single files, which
  // salt_entries() does not check.
  std::vector<const Value*> found;
  const Value* list = options.find("ext_pillar");
  if (!list || !list->is<Array>()) return found;
  for (const Value& item : *list->get<Array>().items)
    if (const auto* h = item.get_if<Hash>())
      if (const Value* settings = h->map->find(kKey)) found.push_back(settings);
  return found;
}

const Value* tops_settings(const Map& options) {
  const Value* tops = options.find("master_tops");
  if (!tops || !tops->is<Hash>()) return nullptr;
  return tops->get<Hash>().map->find(kKey);
}

// The files whose own options hold the entry as the master has it, else
// (an entry merged from several files) every file that writes one there.
std::vector<std::string> files_of(const SaltConfig& config, SaltSection section,
                                  const Value& settings) {
  // Suppose one file gives the master_tops entry {x: 1} and another {y: 2}, and they merge into
  // {x: 1, y: 2}. Neither file equals the result, so `equal` stays empty and both are named. If
  // one file holds the whole merged entry, only the files equal to it are named.
  std::vector<std::string> equal, writing;
  for (const auto& file : config.files) {
    std::vector<const Value*> own = pillar_settings(file.options);
    if (section == SaltSection::MasterTops) {
      own.clear();
      if (const Value* tops = tops_settings(file.options)) own.push_back(tops);
    }
    if (own.empty()) continue;
    writing.push_back(file.path);
    if (std::any_of(own.begin(), own.end(),
                    [&](const Value* v) { return config_values_equal(*v, settings); }))
      equal.push_back(file.path);
  }
  return equal.empty() ? writing : equal;
}

}  // namespace

std::string SaltEntry::where() const {
  return name.text() + " (" + (files.empty() ? std::string("?") : joined(files, ", ")) + ")";
}

Result<std::vector<SaltEntry>, std::string> salt_entries(const SaltConfig& config) {
  std::vector<SaltEntry> entries;
  if (const Value* list = config.options.find("ext_pillar"); list && !list->is_null()) {
    const auto* items = list->get_if<Array>();
    // An empty list passes this check and simply yields no entries; a null option counts as
    // absent.
    const bool mappings = items && std::all_of(items->items->begin(), items->items->end(),
                                               [](const Value& v) { return v.is<Hash>(); });
    if (!mappings)
      return err("ext_pillar in " + writers_of(config, "ext_pillar") +
                 " must be a list of mappings, not " + describe_config_value(*list));
  }
  for (const Value* settings : pillar_settings(config.options)) {
    // The ordinal counts tessellon entries, not list positions: in a list of another pillar
    // followed by two tessellon items, these are ext_pillar:1 and ext_pillar:2. This relies on the
    // ext_pillar entries being added before that of master_tops.
    EntryName name{SaltSection::ExtPillar, entries.size() + 1};
    entries.push_back({name, *settings, files_of(config, name.section, *settings)});
  }
  if (const Value* tops = config.options.find("master_tops"); tops && !tops->is_null()) {
    if (!tops->is<Hash>())
      return err("master_tops in " + writers_of(config, "master_tops") +
                 " must be a mapping, not " + describe_config_value(*tops));
    if (const Value* settings = tops_settings(config.options)) {
      EntryName name{SaltSection::MasterTops, 1};
      entries.push_back({name, *settings, files_of(config, name.section, *settings)});
    }
  }
  return entries;
}

Result<SaltEntry, std::string> choose_salt_entry(const SaltConfig& config,
                                                 const std::optional<EntryName>& named,
                                                 SaltSection preferred) {
  auto listed = salt_entries(config);
  if (!listed.ok()) return err(std::move(listed.error()));
  const std::vector<SaltEntry>& entries = *listed;
  const auto in = [&](SaltSection section) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const SaltEntry& e) { return e.name.section == section; });
  };

  auto chosen = entries.end();
  if (named) {
    // A named entry has no fallback: asking for ext_pillar:3 when there are two is an error that
    // says ext_pillar holds 2 tessellon entries.
    chosen = std::find_if(entries.begin(), entries.end(),
                          [&](const SaltEntry& e) { return e.name == *named; });
    if (chosen == entries.end()) {
      const auto count = std::count_if(entries.begin(), entries.end(), [&](const SaltEntry& e) {
        return e.name.section == named->section;
      });
      const std::string held = count == 0   ? "none"
                               : count == 1 ? "1 tessellon entry"
                                            : std::to_string(count) + " tessellon entries";
      return err("no tessellon entry " + named->text() + " in the Salt configuration " +
                 single_quoted(config.path) + ": " + std::string(section_text(named->section)) +
                 " holds " + held);
    }
  } else {
    chosen = in(preferred);
    if (chosen == entries.end())
      chosen = in(preferred == SaltSection::ExtPillar ? SaltSection::MasterTops
                                                       : SaltSection::ExtPillar);
  }
  // Reached without an entry only when none was named and both sections are empty, as a failed
  // lookup by name has already returned.
  if (chosen == entries.end()) {
    std::vector<std::string> files;
    for (const auto& file : config.files) files.push_back(single_quoted(file.path));
    return err("no tessellon entry in ext_pillar or master_tops of the Salt configuration " +
               single_quoted(config.path) + " (files read: " + joined(files, ", ") + ")");
  }

  std::vector<std::string> others;
  // The chosen entry is skipped by address, which works because `chosen` points into the same
  // vector. Entries that differ in text but give the same answers are left out too, so they cause
  // no warning.
  for (const SaltEntry& entry : entries)
    if (&entry != &*chosen && !same_answers(entry.settings, chosen->settings))
      others.push_back(entry.name.text());
  if (!named && !others.empty()) {
    log::warn(kSaltConfigTarget, "using the settings of " + chosen->where() + "; " + joined(others, " and ") +
                           (others.size() == 1 ? " holds" : " hold") +
                           " other settings (--salt-entry chooses one)");
  } else {
    log::event(log::Level::Info, kSaltConfigTarget, [&] { return "using the settings of " + chosen->where(); });
  }
  // Returned as a copy, since the list it points into ends with this function.
  return *chosen;
}

}  // namespace tessellon::cli
