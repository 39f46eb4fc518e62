#include "inventory/value_merge/value_merge.h"

#include <cassert>
#include <string_view>

namespace tessellon::inventory::value_merge {

using options::MergeConfig;
using value::Array;
using value::DeferredMerge;
using value::Hash;
using value::Key;
using value::Kind;
using value::Map;
using value::Value;
using value::ValueList;

namespace {

// The kind names of two values that cannot be combined; the location is added
// by whoever knows the path.
struct Clash {
  const char* incoming;
  const char* existing;
};

bool honours(const std::optional<std::string>& prefix, bool enabled) {
  // An empty prefix would mark every key; it is treated as no prefix.
  return enabled && prefix && !prefix->empty();
}

// Whether `text` begins with the (non-empty) prefix; the first byte, which
// the text's handle holds, is compared on its own, since nearly every key
// differs there.
bool begins_with(const value::Text& text, const std::string& prefix) {
  return !text.empty() && text.front() == prefix.front() && text.view().starts_with(prefix);
}

// The marker of a key and the length of the prefix that carries it.
std::pair<KeyMarker, std::size_t> examine_key(const Key& key, const MergeConfig& config) {
  if (!key.is_string()) return {KeyMarker::None, 0};
  const value::Text& text = key.as_string();
  if (honours(config.override_prefix, config.use_override_prefix) &&
      begins_with(text, *config.override_prefix))
    return {KeyMarker::Override, config.override_prefix->size()};
  if (honours(config.constant_prefix, config.use_constant_prefix) &&
      begins_with(text, *config.constant_prefix))
    return {KeyMarker::Constant, config.constant_prefix->size()};
  return {KeyMarker::None, 0};
}

Key strip(const Key& key, KeyMarker marker, std::size_t prefix_length) {
  if (marker == KeyMarker::None) return key;
  return Key(std::string_view(key.as_string()).substr(prefix_length));
}

Value wrap(Value inner, KeyMarker marker) {
  assert(marker != KeyMarker::None);
  return marker == KeyMarker::Override ? Value::override_marker(std::move(inner))
                                       : Value::constant_marker(std::move(inner));
}

bool any_prefix_enabled(const MergeConfig& config) {
  return config.use_override_prefix || config.use_constant_prefix;
}

bool has_special_keys(const Map& map, const MergeConfig& config) {
  for (auto entry : map)
    if (examine_key(entry.key, config).first != KeyMarker::None) return true;
  return false;
}

// A Hash value laid over an empty map: the value itself when none of its keys
// carries a prefix (nothing to copy), else a new map with the first level's
// prefixes resolved.
Value lay_over_empty(const Value& incoming_hash, const MergeConfig& config) {
  const Map& map = *incoming_hash.get<Hash>().map;
  if (!any_prefix_enabled(config) || !has_special_keys(map, config)) return incoming_hash;
  return Value::hash(process_special_keys(map, config));
}

// Carriers whose value is known only after interpolation: meeting them defers
// the merge.
bool defers(const Value& v) {
  switch (v.kind()) {
    case Kind::Reference:
    case Kind::InvQuery:
    case Kind::StringWithInvQuery:
    case Kind::OverrideMarker:
    case Kind::ConstantMarker: return true;
    default: return false;
  }
}

const ValueList& items_of(const Value& v) {
  return v.is<Array>() ? *v.get<Array>().items : *v.get<DeferredMerge>().items;
}

// X's list (edited in place when X holds it alone) followed by the items of
// `tail`. X is an Array or a DeferredMerge; the result keeps X's kind.
Value append_items(Value x, const ValueList& tail) {
  auto& list = x.is<Array>() ? x.get<Array>().items : x.get<DeferredMerge>().items;
  ValueList& items = list.make_unique();
  items.insert(items.end(), tail.begin(), tail.end());
  return x;
}

Value append_one(Value x, const Value& tail) {
  assert(x.is<DeferredMerge>());
  x.get<DeferredMerge>().items.make_unique().push_back(tail);
  return x;
}

Value defer_pair(Value x, const Value& y) {
  ValueList items;
  items.reserve(2);
  items.push_back(std::move(x));
  items.push_back(y);
  return Value::deferred(std::move(items));
}

Value defer_before(Value x, const ValueList& tail) {
  ValueList items;
  items.reserve(tail.size() + 1);
  items.push_back(std::move(x));
  items.insert(items.end(), tail.begin(), tail.end());
  return Value::deferred(std::move(items));
}

// Every rule for two values except a hash laid over a hash, which the callers
// handle because it descends into the maps. The rules are tried in this order
// and the first that applies decides.
Result<Value, Clash> combine(Value x, const Value& y, const MergeConfig& config) {
  assert(!(x.is<Hash>() && y.is<Hash>()));
  // Deferred merges join their items; a deferred merge takes anything else as
  // its last item.
  if (x.is<DeferredMerge>()) {
    if (y.is<DeferredMerge>()) return append_items(std::move(x), items_of(y));
    return append_one(std::move(x), y);
  }
  // Any other value laid under a deferred merge goes in front of its items.
  if (y.is<DeferredMerge>()) return defer_before(std::move(x), items_of(y));
  // An unresolved reference or query, or a marker, on either side defers the
  // pair (a container is never one, so only the incoming side can be one
  // when the existing side is a container).
  if (defers(x) || defers(y)) return defer_pair(std::move(x), y);
  // Anything else is replaced by the incoming value (a list or a hash may
  // replace a scalar).
  if (!x.is_container()) return y;
  if (x.is<Array>() && y.is<Array>()) {  // a list extends a list
    if (y.get<Array>().items->empty()) return x;
    if (x.get<Array>().items->empty()) return y;
    return append_items(std::move(x), *y.get<Array>().items);
  }
  // A container meets a value of the other container kind or a scalar.
  if (x.is<Array>() && y.is<Hash>()) return err(Clash{"dictionary", "list"});
  if (x.is<Hash>() && y.is<Array>()) return err(Clash{"list", "dictionary"});
  if (y.is_null() && config.null_replaces_containers) return y;  // a null may replace a container
  return err(Clash{"scalar", value::merge_kind_name(x)});        // a scalar laid over a container
}

// The hash merge over arbitrarily deep trees without recursion: each frame is
// one pair of maps being merged, the innermost on top. A frame's result map is
// owned by the frame (taken from a uniquely held existing map, or a copy of
// the entry table of a shared one); when its incoming entries are exhausted
// it is stored in the frame below under the frame's key, which moves that
// entry to the end as any merged key does.
class HashMerge {
 public:
  HashMerge(const MergeConfig& config, const Path& base)
      : config_(config), base_(base), stack_(spare_frames()) {}
  // Whatever way the merge ended, the frames go back empty, their room kept
  // unless an unusually deep merge grew it.
  ~HashMerge() {
    stack_.clear();
    if (stack_.capacity() > kKeptFrames) std::vector<Frame>().swap(stack_);
  }
  HashMerge(const HashMerge&) = delete;
  HashMerge& operator=(const HashMerge&) = delete;

  Result<Map, MergeConflict> run(Map existing, const Map& incoming) {
    if (incoming.empty()) return existing;  // an empty incoming map changes nothing
    if (existing.empty()) {  // the incoming map laid over an empty one
      if (lays_over_empty_unchanged(incoming, config_)) return Map(incoming);
      return process_special_keys(incoming, config_);
    }
    stack_.push_back(Frame{std::move(existing), incoming.begin(), incoming.end(), Key(), 0});
    return drain();
  }
  // The same with an incoming map no one else needs: the values of its first
  // level that land under new keys are moved there, not copied.
  Result<Map, MergeConflict> run_taking(Map existing, Map& incoming) {
    if (existing.empty() && !incoming.empty() && lays_over_empty_unchanged(incoming, config_))
      return std::move(incoming);
    taking_ = true;
    return run(std::move(existing), incoming);
  }

 private:
  struct Frame {
    Map result;
    Map::const_iterator next;
    Map::const_iterator end;
    Key key;            // where the result goes in the frame below (unused for the bottom frame)
    std::size_t place;  // and the place of that key there
  };

  Result<Map, MergeConflict> drain() {
    while (true) {
      Frame& frame = stack_.back();
      if (frame.next == frame.end) {
        if (stack_.size() == 1) {
          Map out = std::move(frame.result);
          stack_.clear();
          return out;
        }
        Value done = Value::hash(std::move(frame.result));
        const std::size_t place = frame.place;
        stack_.pop_back();
        stack_.back().result.replace_at(place, std::move(done));
        continue;
      }
      auto entry = *frame.next;
      ++frame.next;
      auto [marker, prefix_length] = examine_key(entry.key, config_);
      Key key = strip(entry.key, marker, prefix_length);
      Map& result = frame.result;  // `frame` may move when a frame is pushed below

      if (marker != KeyMarker::None) {  // a marked key drops the earlier value, whatever it was
        Value inner = entry.value.is<Hash>() ? lay_over_empty(entry.value, config_) : entry.value;
        result.insert(std::move(key), wrap(std::move(inner), marker));
        continue;
      }
      Value* stored = result.find(key);
      if (!stored) {  // a new key is stored as it came, prefixes below it and all
        if (taking_ && stack_.size() == 1)  // the handed-over map's own entry
          result.insert_new(std::move(key), std::move(const_cast<Value&>(entry.value)));
        else
          result.insert_new(std::move(key), entry.value);
        continue;
      }
      // The slot is replaced below (and moves to the end): its place serves
      // instead of finding the key again.
      const std::size_t place = result.place_of(stored);
      Value existing = std::move(*stored);
      if (existing.is<Hash>() && entry.value.is<Hash>()) {
        const Map& incoming = *entry.value.get<Hash>().map;
        if (incoming.empty()) {
          result.replace_at(place, std::move(existing));
        } else if (existing.get<Hash>().map->empty()) {
          result.replace_at(place, lay_over_empty(entry.value, config_));
        } else {
          // `result` is left alone while the frame above is merged, so the
          // place still holds when that frame comes back.
          Map taken = existing.get<Hash>().map.take();
          stack_.push_back(
              Frame{std::move(taken), incoming.begin(), incoming.end(), std::move(key), place});
        }
        continue;
      }
      auto merged = combine(std::move(existing), entry.value, config_);
      if (!merged) return err(conflict(merged.error(), key));
      result.replace_at(place, std::move(merged).value());
    }
  }

  // The conflict at `key` inside the topmost frame: the base path, the keys of
  // the frames above the bottom one, then the key itself.
  MergeConflict conflict(const Clash& clash, const Key& key) const {
    Path path = base_;
    for (std::size_t i = 1; i < stack_.size(); ++i) path.push_back(stack_[i].key.path_text());
    path.push_back(key.path_text());
    return MergeConflict{clash.incoming, clash.existing, format_path(path)};
  }

  static constexpr std::size_t kKeptFrames = 64;

  // The frame stack of the thread's merges: a merge never starts another,
  // so one stack serves them all, and merging allocates none once it has
  // grown to the deepest merge met.
  static std::vector<Frame>& spare_frames() {
    thread_local std::vector<Frame> frames;
    return frames;
  }

  const MergeConfig& config_;
  const Path& base_;
  std::vector<Frame>& stack_;
  bool taking_ = false;  // the bottom frame's incoming map is handed over
};

}  // namespace

std::string MergeConflict::to_string() const {
  return "cannot merge " + incoming + " into " + existing + location;
}

std::string format_path(const Path& path) {
  if (path.empty()) return {};
  std::string out = ", at ";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ':';
    out += path[i];
  }
  return out;
}

std::pair<Key, KeyMarker> resolve_key(const Key& key, const MergeConfig& config) {
  auto [marker, prefix_length] = examine_key(key, config);
  return {strip(key, marker, prefix_length), marker};
}

Map process_special_keys(const Map& incoming, const MergeConfig& config) {
  Map out;
  out.reserve(incoming.size());
  for (auto entry : incoming) {
    auto [marker, prefix_length] = examine_key(entry.key, config);
    Key key = strip(entry.key, marker, prefix_length);
    // Two keys may resolve alike ("~a" and "a"): the later one wins.
    if (marker == KeyMarker::None)
      out.insert(std::move(key), entry.value);
    else
      out.insert(std::move(key), wrap(entry.value, marker));
  }
  return out;
}

bool lays_over_empty_unchanged(const Map& incoming, const MergeConfig& config) {
  return !any_prefix_enabled(config) || !has_special_keys(incoming, config);
}

Result<Map, MergeConflict> merge_hash_direct(Map existing, const Map& incoming,
                                             const MergeConfig& config) {
  static const Path kTop;
  return HashMerge(config, kTop).run(std::move(existing), incoming);
}

Result<Map, MergeConflict> merge_hash_direct(Map existing, Map&& incoming,
                                             const MergeConfig& config) {
  static const Path kTop;
  return HashMerge(config, kTop).run_taking(std::move(existing), incoming);
}

Result<Value, MergeConflict> merge_hash(Map existing, const Map& incoming,
                                        const MergeConfig& config, const Path& path) {
  auto merged = HashMerge(config, path).run(std::move(existing), incoming);
  if (!merged) return err(std::move(merged).error());
  return Value::hash(std::move(merged).value());
}

Result<Value, MergeConflict> merge(Value existing, const Value& incoming, const MergeConfig& config,
                                   const Path& path) {
  if (existing.is<Hash>() && incoming.is<Hash>()) {  // a hash merges into a hash key by key
    const Map& incoming_map = *incoming.get<Hash>().map;
    if (incoming_map.empty()) return existing;
    if (existing.get<Hash>().map->empty()) return lay_over_empty(incoming, config);
    return merge_hash(existing.get<Hash>().map.take(), incoming_map, config, path);
  }
  auto merged = combine(std::move(existing), incoming, config);
  if (!merged)
    return err(MergeConflict{merged.error().incoming, merged.error().existing, format_path(path)});
  return std::move(merged).value();
}

}  // namespace tessellon::inventory::value_merge
