// OrderedMap<K, V>: a hash map that iterates in insertion order.
// Inserting an existing key replaces its value and moves it to the end;
// erasing keeps the others' order. Entries live in one vector (erased and
// moved entries leave tombstones, compacted as soon as they outnumber the
// live ones: at every size a map holds at most 2 * size() + 1 slots); a
// moved-from map is empty and usable;
// maps of up to kLinearLimit entries are searched linearly, larger ones
// through an open-addressing index of entry positions. Lookup is O(1) on
// average; copying copies the entries (values by their own copy rules).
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
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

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
    // Spelled out so that emplace_back builds a slot in place with every
    // compiler the project uses: clang before 16 has no aggregate
    // initialisation from parentheses.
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
  // Bytes one entry takes in the slot vector.
  static constexpr std::size_t kSlotBytes = sizeof(Slot);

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
  OrderedMap(OrderedMap&& other) noexcept
      : slots_(std::move(other.slots_)),
        index_(std::move(other.index_)),
        index_size_(other.index_size_),
        live_(other.live_) {
    other.clear();
  }
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      clear();
      copy_from(other);
    }
    return *this;
  }
  OrderedMap& operator=(OrderedMap&& other) noexcept {
    if (this != &other) {
      slots_ = std::move(other.slots_);
      index_ = std::move(other.index_);
      index_size_ = other.index_size_;
      live_ = other.live_;
      other.clear();
    }
    return *this;
  }

  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  void reserve(std::size_t n) { slots_.reserve(n); }

  iterator begin() { return iterator(slots_.data(), slots_.data() + slots_.size()); }
  iterator end() {
    auto e = slots_.data() + slots_.size();
    return iterator(e, e);
  }
  const_iterator begin() const { return const_iterator(slots_.data(), slots_.data() + slots_.size()); }
  const_iterator end() const {
    auto e = slots_.data() + slots_.size();
    return const_iterator(e, e);
  }

  template <class Q>
  const V* find(const Q& key) const {
    std::size_t i = locate(key);
    return i == npos ? nullptr : &slots_[i].value;
  }
  template <class Q>
  V* find(const Q& key) {
    std::size_t i = locate(key);
    return i == npos ? nullptr : &slots_[i].value;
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
      if (i + 1 == slots_.size()) {  // already last: replace in place
        old = std::move(slots_[i].value);
        slots_[i].value = std::move(value);
        return old;
      }
      old = std::move(slots_[i].value);
      kill(i);
    }
    append(std::move(key), std::move(value));
    return old;
  }

  // Appends a key known to be absent (used when building fresh maps).
  void insert_new(K key, V value) { append(std::move(key), std::move(value)); }

  template <class Q>
  std::optional<V> erase(const Q& key) {
    std::size_t i = locate(key);
    if (i == npos) return std::nullopt;
    std::optional<V> old = std::move(slots_[i].value);
    kill(i);
    return old;
  }

  void clear() {
    slots_.clear();
    drop_index();
    live_ = 0;
  }

  // First and last live entries (the map must not be empty).
  ConstEntry front() const {
    for (const Slot& s : slots_)
      if (is_live(s)) return ConstEntry{s.key, s.value};
    __builtin_unreachable();
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  static constexpr std::uint32_t kDeleted = 0xfffffffeu;

  template <class Q>
  std::size_t locate(const Q& key) const {
    if (index_size_ == 0) {
      for (std::size_t i = 0; i < slots_.size(); ++i)
        if (is_live(slots_[i]) && MapTraits<K>::equal(slots_[i].key, key)) return i;
      return npos;
    }
    std::size_t mask = index_size_ - 1;
    std::size_t h = MapTraits<K>::hash(key) & mask;
    while (true) {
      std::uint32_t e = index_[h];
      if (e == kEmpty) return npos;
      if (e != kDeleted && MapTraits<K>::equal(slots_[e].key, key)) return e;
      h = (h + 1) & mask;
    }
  }

  void append(K&& key, V&& value) {
    // Most maps stay small: start with room for four entries instead of
    // growing through one and two.
    if (slots_.capacity() == 0) slots_.reserve(4);
    slots_.emplace_back(std::move(key), std::move(value));  // built in place, no temporary
    ++live_;
    std::size_t pos = slots_.size() - 1;
    if (index_size_ != 0) {
      if ((slots_.size() + 1) * 4 > std::size_t{index_size_} * 3)
        rebuild_index();
      else
        index_put(pos);
    } else if (live_ > kLinearLimit) {
      rebuild_index();
    }
  }

  // Turns slot i into a tombstone. Trailing tombstones are dropped at once;
  // once the tombstones outnumber the live entries the slots are compacted,
  // which keeps slots <= 2 * live + 1 and costs O(1) amortised per removal.
  void kill(std::size_t i) {
    if (index_size_ != 0) {
      std::size_t mask = index_size_ - 1;
      std::size_t h = MapTraits<K>::hash(slots_[i].key) & mask;
      while (index_[h] != i) h = (h + 1) & mask;
      index_[h] = kDeleted;
    }
    vacate(slots_[i]);
    --live_;
    bool popped = false;
    if (i + 1 == slots_.size()) {
      while (!slots_.empty() && !is_live(slots_.back())) slots_.pop_back();
      popped = true;
    }
    if (slots_.size() > 2 * live_ + 1)
      compact();
    else if (popped && index_size_ != 0)
      rebuild_index();
  }

  void compact() {
    std::vector<Slot> fresh;
    fresh.reserve(live_);
    for (Slot& s : slots_)
      if (is_live(s)) fresh.push_back(std::move(s));
    slots_ = std::move(fresh);
    if (live_ > kLinearLimit)
      rebuild_index();
    else
      drop_index();
  }

  void index_put(std::size_t pos) {
    std::size_t mask = index_size_ - 1;
    std::size_t h = MapTraits<K>::hash(slots_[pos].key) & mask;
    while (index_[h] != kEmpty && index_[h] != kDeleted) h = (h + 1) & mask;
    index_[h] = static_cast<std::uint32_t>(pos);
  }

  void rebuild_index() {
    if (live_ <= kLinearLimit) {
      drop_index();
      return;
    }
    std::size_t cap = 16;
    while (cap * 3 < (slots_.size() + 1) * 4 * 2) cap *= 2;
    if (cap != index_size_) {
      index_.reset(new std::uint32_t[cap]);
      index_size_ = static_cast<std::uint32_t>(cap);
    }
    std::fill_n(index_.get(), cap, kEmpty);
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (is_live(slots_[i])) index_put(i);
  }

  void copy_from(const OrderedMap& other) {
    slots_.reserve(other.live_);
    for (const Slot& s : other.slots_)
      if (is_live(s)) slots_.push_back(s);
    live_ = other.live_;
    if (live_ > kLinearLimit) rebuild_index();
  }

  void drop_index() {
    index_.reset();
    index_size_ = 0;
  }

  // Entry positions by hash, present only above kLinearLimit entries;
  // index_size_ is a power of two, or 0 without an index.
  std::vector<Slot> slots_;
  std::unique_ptr<std::uint32_t[]> index_;
  std::uint32_t index_size_ = 0;
  std::uint32_t live_ = 0;
};

}  // namespace tessellon::inventory::value
