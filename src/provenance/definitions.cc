/*
 * Finds where paths were written by going back from key texts to the layers of a recorded merge.
 * Both searches resolve each key's prefix first, compare or collect the bare text, and keep the
 * written text beside it. Each definition points into the layer it came from, so the layers must
 * outlive the results. The two path helpers convert between key lists and colon-joined text.
 */
#include "provenance/definitions.h"

namespace tessellon::provenance {

const inventory::value::Map& tree_of(const Layer& layer, Tree tree) {
  return tree == Tree::Parameters ? layer.parameters : layer.exports;
}

std::vector<Definition> definitions_of(const std::vector<Layer>& layers, Tree tree,
                                       const std::vector<std::string>& path,
                                       const inventory::options::MergeConfig& config,
                                       std::size_t count) {
  std::vector<Definition> out;
  if (path.empty()) return out;
  for (std::size_t n = 0; n < layers.size() && n < count; ++n) {
    const Layer& layer = layers[n];
    const inventory::value::Map* level = &tree_of(layer, tree);
    Definition d;
    d.layer = &layer;
    bool reached = false;
    for (std::size_t i = 0; i < path.size() && level; ++i) {
      const inventory::value::Value* found = nullptr;
      std::string written;
      inventory::value_merge::KeyMarker marker = inventory::value_merge::KeyMarker::None;
      // The scan does not stop at a match: keys that differ only in their prefix resolve to the
      // same text, and the last one in map order is taken.
      for (auto entry : *level) {
        auto [key, m] = inventory::value_merge::resolve_key(entry.key, config);
        if (key.path_text() != path[i]) continue;
        found = &entry.value;
        written = entry.key.path_text();
        marker = m;
      }
      // Cleared before descending, so a value that is not a hash ends the walk early and the layer
      // gives no definition.
      level = nullptr;
      if (!found) break;
      d.written_path.push_back(std::move(written));
      if (marker != inventory::value_merge::KeyMarker::None) {
        // Deeper keys overwrite this, which leaves the innermost marker: for a:b:c with only b
        // marked, marked_at is 1 while marker stays None.
        d.marked_at = i;
        d.marked_with = marker;
      }
      if (i + 1 == path.size()) {
        d.value = *found;
        d.marker = marker;
        reached = true;
      } else if (const auto* hash = found->get_if<inventory::value::Hash>()) {
        level = &*hash->map;
      }
    }
    if (reached) {
      d.path = path;
      out.push_back(std::move(d));
    }
  }
  return out;
}

std::vector<Definition> overrides_in(const Layer& layer, Tree tree,
                                     const inventory::options::MergeConfig& config) {
  struct Pending {
    const inventory::value::Map* map;
    std::vector<std::string> path;
    std::vector<std::string> written;
  };
  std::vector<Definition> out;
  // Popping from the back visits the nested map pushed last first, so results across levels are
  // not in document order.
  std::vector<Pending> stack{{&tree_of(layer, tree), {}, {}}};
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    for (auto entry : *p.map) {
      auto [key, marker] = inventory::value_merge::resolve_key(entry.key, config);
      std::vector<std::string> path = p.path;
      std::vector<std::string> written = p.written;
      path.push_back(key.path_text());
      written.push_back(entry.key.path_text());
      if (marker == inventory::value_merge::KeyMarker::Override) {
        Definition d;
        d.layer = &layer;
        d.value = entry.value;
        d.marker = marker;
        d.marked_at = path.size() - 1;
        d.marked_with = marker;
        d.path = std::move(path);
        d.written_path = std::move(written);
        out.push_back(std::move(d));
        // Nothing below an override key is searched; it is reported as one definition with its
        // whole value.
        continue;
      }
      if (const auto* hash = entry.value.get_if<inventory::value::Hash>())
        stack.push_back(Pending{&*hash->map, std::move(path), std::move(written)});
    }
  }
  return out;
}

std::string join_path(const std::vector<std::string>& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += ':';
    out += path[i];
  }
  return out;
}

std::vector<std::string> split_location(const std::string& location) {
  constexpr std::string_view kAt = ", at ";
  std::vector<std::string> out;
  // Text without the leading ", at " gives an empty path, while ", at a:b" gives a and b. A key
  // that itself contains a colon comes back as several keys.
  if (location.compare(0, kAt.size(), kAt) != 0) return out;
  std::string rest = location.substr(kAt.size());
  std::size_t start = 0;
  while (true) {
    std::size_t colon = rest.find(':', start);
    // With no colon left, the length is still at least what remains, and substr cuts it at the
    // end.
    out.push_back(rest.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

}  // namespace tessellon::provenance
