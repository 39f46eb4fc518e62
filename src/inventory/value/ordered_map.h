// OrderedMap<K, V>: a hash map that iterates in insertion order.
// Inserting an existing key replaces its value and moves it to the end;
// erasing keeps the others' order. A map is one pointer to one block: a
// small header, the entry slots in order (erased and moved entries leave
// tombstones, compacted as soon as they outnumber the live ones: at every
// size a map holds at most 2 * size() + 1 slots) and, past kLinearLimit
// slots of room, an open-addressing index of entry positions; smaller maps
// are searched linearly. An empty map holds no block; a moved-from map is
// empty and usable. Lookup is O(1) on average; copying copies the entries
// (values by their own copy rules).
//
// The block also carries the count and memo word of Shared<OrderedMap>, whose
// handle is the map itself: a shared map is one allocation, and a map moves
// in and out of a handle without moving its entries.
//
// Hashing and equality come from MapTraits<K>, which may accept borrowed
// lookup types (e.g. std::string_view for string keys). A key type whose
// traits name a vacant key (one no entry can hold) marks tombstones with it;
// other key types keep a flag in each slot.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "inventory/value/shared.h"

namespace tessellon::inventory::value {

template <class K>
struct MapTraits;

template <>
struct MapTraits<std::string> {
  static std::size_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
  static bool equal(const std::string& a, std::string_view b) { return a == b; }
};

template <class K, class V>
class OrderedMap {
  // Whether the key type has a value no entry can hold (MapTraits<K>::vacant):
  // a removed slot then holds that key, and slots carry no flag of their own.
  static constexpr bool kKeysMarkVacancy = requires { MapTraits<K>::vacant(); };

  struct FlaggedSlot {
    // Spelled out so that slots are built in place with every compiler the
    // project uses: clang before 16 has no aggregate initialisation from
    // parentheses.
    FlaggedSlot(K&& k, V&& v) : key(std::move(k)), live(true), value(std::move(v)) {}
    // The flag may sit in the key's tail padding.
    [[no_unique_address]] K key;
    bool live;
    V value;
  };
  struct MarkedSlot {
    MarkedSlot(K&& k, V&& v) : key(std::move(k)), value(std::move(v)) {}
    K key;
    V value;
  };
  using Slot = std::conditional_t<kKeysMarkVacancy, MarkedSlot, FlaggedSlot>;

  static bool is_live(const Slot& s) {
    if constexpr (kKeysMarkVacancy)
      return !MapTraits<K>::is_vacant(s.key);
    else
      return s.live;
  }
  // Turns a slot into a tombstone and drops what it held.
  static void vacate(Slot& s) {
    if constexpr (kKeysMarkVacancy) {
      s.key = MapTraits<K>::vacant();
    } else {
      s.live = false;
      s.key = K();
    }
    s.value = V();
  }

 public:
  static constexpr std::size_t kLinearLimit = 8;
  // Bytes one entry takes in the block, and the block's own header.
  static constexpr std::size_t kSlotBytes = sizeof(Slot);
  static constexpr std::size_t kHeaderBytes = 24;

  struct Entry {
    const K& key;
    V& value;
  };
  struct ConstEntry {
    const K& key;
    const V& value;
  };

  template <class SlotT, class EntryT>
  class Iter {
   public:
    Iter(SlotT* p, SlotT* end) : p_(p), end_(end) { skip(); }
    EntryT operator*() const { return EntryT{p_->key, p_->value}; }
    Iter& operator++() {
      ++p_;
      skip();
      return *this;
    }
    bool operator==(const Iter& o) const { return p_ == o.p_; }
    bool operator!=(const Iter& o) const { return p_ != o.p_; }

   private:
    void skip() {
      while (p_ != end_ && !OrderedMap::is_live(*p_)) ++p_;
    }
    SlotT* p_;
    SlotT* end_;
  };
  using iterator = Iter<Slot, Entry>;
  using const_iterator = Iter<const Slot, ConstEntry>;

  OrderedMap() = default;
  OrderedMap(const OrderedMap& other) { copy_from(other); }
  // Moving hands the block over: the entries never move.
  OrderedMap(OrderedMap&& other) noexcept { steal(other); }
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      clear();
      copy_from(other);
    }
    return *this;
  }
  OrderedMap& operator=(OrderedMap&& other) noexcept {
    if (this != &other) {
      clear();
      steal(other);
    }
    return *this;
  }
  ~OrderedMap() { clear(); }

  std::size_t size() const { return b_ ? b_->live : 0; }
  bool empty() const { return size() == 0; }
  // Room for n entries without moving the block (exact, for maps built at
  // their final size).
  void reserve(std::size_t n) {
    if (n > capacity()) relocate(static_cast<std::uint32_t>(n));
  }

  iterator begin() { return iterator(first(), last()); }
  iterator end() { return iterator(last(), last()); }
  const_iterator begin() const { return const_iterator(first(), last()); }
  const_iterator end() const { return const_iterator(last(), last()); }

  template <class Q>
  const V* find(const Q& key) const {
    std::size_t i = locate(key);
    return i == npos ? nullptr : &b_->slots()[i].value;
  }
  template <class Q>
  V* find(const Q& key) {
    std::size_t i = locate(key);
    return i == npos ? nullptr : &b_->slots()[i].value;
  }
  template <class Q>
  bool contains(const Q& key) const {
    return locate(key) != npos;
  }

  // Inserts or replaces; a replaced entry moves to the end. Returns the old value.
  std::optional<V> insert(K key, V value) {
    std::size_t i = locate(key);
    std::optional<V> old;
    if (i != npos) {
      Slot& s = b_->slots()[i];
      old = std::move(s.value);
      if (i + 1 == b_->used) {  // already last: replace in place
        s.value = std::move(value);
        return old;
      }
      kill(i);
    }
    append(std::move(key), std::move(value));
    return old;
  }

  // Appends a key known to be absent (used when building fresh maps).
  void insert_new(K key, V value) { append(std::move(key), std::move(value)); }

  // Whether the block was cut for a short-lived merge (block_memory.h).
  bool in_short_lived_block() const { return b_ && short_lived_word(b_->refs); }

  // Places in use (live entries and the tombstones among them): every
  // place_of answer lies below it.
  std::size_t places() const { return b_ ? b_->used : 0; }

  // The place of the entry whose value `stored` is (as find gave it); valid
  // until the map changes.
  std::size_t place_of(const V* stored) const {
    const Slot* slots = b_->slots();
    return static_cast<std::size_t>(reinterpret_cast<const char*>(stored) -
                                    reinterpret_cast<const char*>(&slots[0].value)) /
           sizeof(Slot);
  }
  // What insert does for a key present at `place`, without finding it
  // again: the entry takes `value` and moves to the end.
  void replace_at(std::size_t place, V value) {
    Slot& s = b_->slots()[place];
    if (place + 1 == b_->used) {  // already last: replace in place
      s.value = std::move(value);
      return;
    }
    K key = s.key;
    kill(place);
    append(std::move(key), std::move(value));
  }

  template <class Q>
  std::optional<V> erase(const Q& key) {
    std::size_t i = locate(key);
    if (i == npos) return std::nullopt;
    std::optional<V> old = std::move(b_->slots()[i].value);
    kill(i);
    return old;
  }

  void clear() {
    if (!b_) return;
    destroy_slots(b_->slots(), b_->used);
    release_block(b_, b_->refs);
    b_ = nullptr;
  }

  // First live entry (the map must not be empty).
  ConstEntry front() const {
    for (const Slot* s = first(); s != last(); ++s)
      if (is_live(*s)) return ConstEntry{s->key, s->value};
    __builtin_unreachable();
  }

 private:
  template <class>
  friend class Shared;

  // The block: this header, `cap` slots of which the first `used` are built
  // (live entries and tombstones), then the index when cap > kLinearLimit.
  // `refs` and `memo` serve Shared<OrderedMap>; a map of its own keeps 1 and
  // 0 there, and only a map whose block has one holder is ever edited.
  struct Block {
    std::uint32_t refs;
    std::uint32_t memo;
    std::uint32_t used;
    std::uint32_t cap;
    std::uint32_t live;
    std::uint8_t cells_log2;  // index cells as a power of two; 0: no index
    Slot* slots() { return reinterpret_cast<Slot*>(this + 1); }
    std::uint32_t* index() { return reinterpret_cast<std::uint32_t*>(slots() + cap); }
    std::size_t cells() const { return cells_log2 ? std::size_t{1} << cells_log2 : 0; }
  };

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t kGentleGrowthBytes = 64 * 1024;
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  static constexpr std::uint32_t kDeleted = 0xfffffffeu;

  // Index cells for a block of `cap` slots: none up to the linear limit,
  // otherwise a power of two at most 3/8 full when every slot is used.
  static std::size_t index_cells(std::size_t cap) {
    if (cap <= kLinearLimit) return 0;
    std::size_t cells = 16;
    while (cells * 3 < (cap + 1) * 8) cells *= 2;
    return cells;
  }
  static std::size_t block_bytes(std::size_t cap, std::size_t cells) {
    return sizeof(Block) + cap * sizeof(Slot) + cells * sizeof(std::uint32_t);
  }
  static std::size_t block_bytes(std::size_t cap) { return block_bytes(cap, index_cells(cap)); }
  // A new empty block of `cap` slots (and `cells` index cells, by default
  // those its size calls for), with one holder.
  static Block* new_block(std::uint32_t cap) { return new_block(cap, index_cells(cap)); }
  static Block* new_block(std::uint32_t cap, std::size_t cells) {
    // The header leaves the slots 8-aligned: a map slot is 32 bytes, so a
    // block of n slots asks for 24 + 32n bytes, which malloc serves without
    // rounding up.
    static_assert(alignof(Slot) <= 8 && sizeof(Block) % alignof(Slot) == 0);
    static_assert(sizeof(Block) == kHeaderBytes);
    std::uint32_t refs;
    Block* b = static_cast<Block*>(allocate_block(block_bytes(cap, cells), refs));
    b->refs = refs;
    b->memo = 0;
    b->used = 0;
    b->cap = cap;
    b->live = 0;
    b->cells_log2 = cells ? static_cast<std::uint8_t>(__builtin_ctzll(cells)) : 0;
    if (cells != 0) std::fill_n(b->index(), cells, kEmpty);
    return b;
  }
  static void destroy_slots(Slot* slots, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) slots[i].~Slot();
  }

  std::size_t capacity() const { return b_ ? b_->cap : 0; }
  Slot* first() const { return b_ ? b_->slots() : nullptr; }
  Slot* last() const { return b_ ? b_->slots() + b_->used : nullptr; }

  template <class Q>
  std::size_t locate(const Q& key) const {
    if (!b_) return npos;
    Slot* slots = b_->slots();
    const std::size_t cells = b_->cells();
    if (cells == 0) {
      for (std::uint32_t i = 0; i < b_->used; ++i)
        if (is_live(slots[i]) && MapTraits<K>::equal(slots[i].key, key)) return i;
      return npos;
    }
    const std::uint32_t* index = b_->index();
    std::size_t mask = cells - 1;
    std::size_t h = MapTraits<K>::hash(key) & mask;
    while (true) {
      std::uint32_t e = index[h];
      if (e == kEmpty) return npos;
      if (e != kDeleted && MapTraits<K>::equal(slots[e].key, key)) return e;
      h = (h + 1) & mask;
    }
  }

  void append(K&& key, V&& value) {
    if (!b_ || b_->used == b_->cap) make_room();
    std::uint32_t pos = b_->used;
    new (b_->slots() + pos) Slot(std::move(key), std::move(value));  // built in place, no temporary
    ++b_->used;
    ++b_->live;
    if (b_->cells() != 0) index_put(pos);
  }

  // Room for one more slot: tombstones compacted away when they free enough
  // of the block, otherwise a block twice the live entries (at least four:
  // most maps stay small), or half as large again once the slots pass
  // kGentleGrowthBytes: a large table then leaves less room unused, and the
  // old and new blocks held together while moving weigh less.
  void make_room() {
    const std::uint32_t live = size();
    if (b_ && live + live / 2 < b_->cap) {
      compact();
      return;
    }
    const bool large = std::size_t{live} * sizeof(Slot) >= kGentleGrowthBytes;
    relocate(std::max<std::uint32_t>(4, large ? live + live / 2 : 2 * live));
  }

  // Moves the live entries, in order, into a block of its own with room for
  // `cap` (at least the live entries).
  void relocate(std::uint32_t cap) {
    Block* fresh = new_block(cap);
    if (b_) {
      Slot* from = b_->slots();
      Slot* to = fresh->slots();
      for (std::uint32_t i = 0; i < b_->used; ++i)
        if (is_live(from[i])) new (to + fresh->used++) Slot(std::move(from[i]));
      fresh->live = fresh->used;
      clear();
    }
    b_ = fresh;
    rebuild_index();
  }

  // Turns slot i into a tombstone. Trailing tombstones are dropped at once;
  // once the tombstones outnumber the live entries the slots are compacted,
  // which keeps slots <= 2 * live + 1 and costs O(1) amortised per removal.
  void kill(std::size_t i) {
    Slot* slots = b_->slots();
    const std::size_t cells = b_->cells();
    if (cells != 0) {
      std::uint32_t* index = b_->index();
      std::size_t mask = cells - 1;
      std::size_t h = MapTraits<K>::hash(slots[i].key) & mask;
      while (index[h] != i) h = (h + 1) & mask;
      index[h] = kDeleted;
    }
    vacate(slots[i]);
    --b_->live;
    bool popped = false;
    if (i + 1 == b_->used) {
      while (b_->used != 0 && !is_live(slots[b_->used - 1])) slots[--b_->used].~Slot();
      popped = true;
    }
    if (b_->used > 2 * b_->live + 1)
      compact();
    else if (popped)
      rebuild_index();
  }

  // Moves the live entries to the front of the block, in order.
  void compact() {
    Slot* slots = b_->slots();
    std::uint32_t to = 0;
    for (std::uint32_t from = 0; from < b_->used; ++from) {
      if (!is_live(slots[from])) continue;
      if (to != from) slots[to] = std::move(slots[from]);
      ++to;
    }
    destroy_slots(slots + to, b_->used - to);
    b_->used = to;
    rebuild_index();
  }

  void index_put(std::uint32_t pos) {
    std::uint32_t* index = b_->index();
    std::size_t mask = b_->cells() - 1;
    std::size_t h = MapTraits<K>::hash(b_->slots()[pos].key) & mask;
    while (index[h] != kEmpty && index[h] != kDeleted) h = (h + 1) & mask;
    index[h] = pos;
  }

  void rebuild_index() {
    const std::size_t cells = b_->cells();
    if (cells == 0) return;
    std::fill_n(b_->index(), cells, kEmpty);
    Slot* slots = b_->slots();
    for (std::uint32_t i = 0; i < b_->used; ++i)
      if (is_live(slots[i])) index_put(i);
  }

  // A copy has room for exactly the live entries. Without tombstones the
  // positions stay the same, so an indexed source's index serves the copy
  // as it is (its cells suit any size up to the source's room): nothing is
  // hashed again.
  static bool index_carries_over(const OrderedMap& other) {
    return other.size() > kLinearLimit && other.b_->used == other.b_->live;
  }
  // Copies the live entries of `other` into a block of their own (one with
  // no room when `other` is empty).
  void copy_into_new_block(const OrderedMap& other) {
    const std::uint32_t n = static_cast<std::uint32_t>(other.size());
    const bool carry = index_carries_over(other);
    b_ = new_block(n, carry ? other.b_->cells() : index_cells(n));
    for (const Slot* s = other.first(); s != other.last(); ++s)
      if (is_live(*s)) new (b_->slots() + b_->used++) Slot(*s);
    b_->live = b_->used;
    if (carry) {
      std::copy_n(other.b_->index(), other.b_->cells(), b_->index());
    } else {
      rebuild_index();
    }
  }
  void copy_from(const OrderedMap& other) {
    if (!other.empty()) copy_into_new_block(other);
  }

  void steal(OrderedMap& other) noexcept {
    b_ = other.b_;
    other.b_ = nullptr;
  }

  Block* b_ = nullptr;
};

// A shared map: the handle is the map, whose block carries the count and
// the memo word. An empty map made into a handle holds no block (its count
// reads 0 and its memo stays 0); editing it makes one.
template <class K, class V>
class Shared<OrderedMap<K, V>> {
  using Map = OrderedMap<K, V>;

 public:
  Shared(const Shared& other) {
    map_.b_ = other.map_.b_;
    if (map_.b_) count_up(map_.b_->refs);
  }
  Shared(Shared&& other) noexcept { map_.steal(other.map_); }
  Shared& operator=(const Shared& other) {
    if (other.map_.b_) count_up(other.map_.b_->refs);
    release();
    map_.b_ = other.map_.b_;
    return *this;
  }
  Shared& operator=(Shared&& other) noexcept {
    if (this != &other) {
      release();
      map_.steal(other.map_);
    }
    return *this;
  }
  ~Shared() { release(); }

  const Map& operator*() const { return map_; }
  const Map* operator->() const { return &map_; }
  const Map& get() const { return map_; }

  std::uint32_t memo() const { return map_.b_ ? memo_of(map_.b_->memo) : 0; }
  void set_memo(std::uint32_t m) const {
    if (map_.b_) set_memo_word(map_.b_->memo, m);
  }
  bool is_unique() const { return map_.b_ && count_of(map_.b_->refs) == 1; }
  std::uint32_t use_count() const { return map_.b_ ? count_of(map_.b_->refs) : 0; }
  bool same_as(const Shared& other) const { return map_.b_ == other.map_.b_; }
  // Whether the block was cut for a short-lived merge (block_memory.h).
  bool in_short_lived_block() const { return map_.in_short_lived_block(); }

  // The map made from `args`, its block handed over as it is.
  template <class... Args>
  static Shared make(Args&&... args) {
    Shared s;
    s.map_ = Map(std::forward<Args>(args)...);
    return s;
  }
  static Shared null() { return Shared(); }
  // An empty map with room for exactly n entries.
  static Shared make_sized(std::size_t n) {
    Shared s;
    if (n != 0) s.map_.b_ = Map::new_block(static_cast<std::uint32_t>(n));
    return s;
  }

  // The map for editing: copied first if anyone else holds it.
  Map& make_unique() {
    if (map_.b_ && count_of(map_.b_->refs) != 1) {
      Map copy;
      copy.copy_into_new_block(map_);
      release();
      map_.steal(copy);
    }
    if (map_.b_) map_.b_->memo = 0;
    return map_;
  }

  // Moves the map out when this is the only handle, copies it otherwise.
  Map take() {
    if (!map_.b_) return Map();
    if (count_of(map_.b_->refs) == 1) {
      map_.b_->memo = 0;
      return std::move(map_);
    }
    return map_;
  }

 private:
  Shared() = default;
  void release() {
    if (map_.b_ && count_down(map_.b_->refs)) map_.clear();
    map_.b_ = nullptr;
  }

  Map map_;
};

}  // namespace tessellon::inventory::value
