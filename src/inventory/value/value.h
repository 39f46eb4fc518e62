// Value: the tree all inventory data is made of, one of fourteen kinds in a
// fixed order (Array .. ConstantMarker). Lists, maps and the merge-time
// payloads (DeferredMerge, OverrideMarker, ConstantMarker) are held through
// Shared<> handles: copying a Value costs one count increment per shared
// payload, and a shared payload is edited only after `make_unique` (copy on
// write). Strings, reals and string keys hold shared immutable Text: a copy
// never copies characters. The reference and query carriers are immutable
// once detected: their part lists and parsed queries are shared by every
// copy. A Value is 16 bytes: the payload at the front, the kind in the last
// byte (a text payload leaves that byte to its holder). Moving a value moves
// its bytes and leaves Null behind.
// Counts are not atomic: a value never crosses threads.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "inventory/value/key.h"
#include "inventory/value/ordered_map.h"
#include "inventory/value/shared.h"
#include "inventory/value/shared_vector.h"
#include "inventory/value/text.h"
#include "inventory/value/text_or.h"

namespace tessellon::inventory::inv_query {
struct InvQueryData;
}

namespace tessellon::inventory::value {

class Value;
using ValueList = std::vector<Value>;
using Map = OrderedMap<Key, Value>;

// A shared, immutable handle to one parsed query (the query record is
// defined with the query language; this box keeps Value small and breaks the
// type cycle). Copying the box is one count increment. Empty only in a
// default-constructed QueryPart literal.
class QueryBox {
 public:
  QueryBox();
  explicit QueryBox(inv_query::InvQueryData data);
  QueryBox(const QueryBox& other);
  QueryBox(QueryBox&& other) noexcept;
  QueryBox& operator=(const QueryBox& other);
  QueryBox& operator=(QueryBox&& other) noexcept;
  ~QueryBox();
  const inv_query::InvQueryData& get() const;
  const inv_query::InvQueryData* operator->() const { return &get(); }

 private:
  struct Block;
  void release();
  Block* block_;
};

// One component of a reference path: literal text (escapes applied) or a
// nested reference whose resolved value becomes path text.
// Nested segments are shared like the reference's own list.
class ReferencePathSegment {
 public:
  enum class Kind : std::uint8_t { Literal, Inner };

  static ReferencePathSegment literal(Text t) { return ReferencePathSegment(std::move(t)); }
  static ReferencePathSegment nested(std::vector<ReferencePathSegment> s) {
    return ReferencePathSegment(SharedVector<ReferencePathSegment>(std::move(s)));
  }
  Kind kind() const { return piece_.holds_text() ? Kind::Literal : Kind::Inner; }
  // Literal
  const Text& text() const { return piece_.text(); }
  // Inner
  const SharedVector<ReferencePathSegment>& inner() const { return piece_.handle(); }
  bool operator==(const ReferencePathSegment&) const = default;

 private:
  explicit ReferencePathSegment(Text t) : piece_(std::move(t)) {}
  explicit ReferencePathSegment(SharedVector<ReferencePathSegment> s) : piece_(std::move(s)) {}
  TextOr<SharedVector<ReferencePathSegment>> piece_;
};
using Segments = std::vector<ReferencePathSegment>;
// Segments read where they are, whether a fresh list or a shared one.
using SegmentView = std::span<const ReferencePathSegment>;

// A piece of a string that mixes literal text and references.
class ReferencePart {
 public:
  enum class Kind : std::uint8_t { Literal, Reference };

  static ReferencePart literal(Text t) { return ReferencePart(std::move(t)); }
  static ReferencePart reference(Segments s) {
    return reference_sharing(SharedVector<ReferencePathSegment>(std::move(s)));
  }
  // The same from segments already in a shared list.
  static ReferencePart reference_sharing(SharedVector<ReferencePathSegment> s) {
    return ReferencePart(std::move(s));
  }
  Kind kind() const { return piece_.holds_text() ? Kind::Literal : Kind::Reference; }
  // Literal
  const Text& text() const { return piece_.text(); }
  // Reference
  const SharedVector<ReferencePathSegment>& segments() const { return piece_.handle(); }
  bool operator==(const ReferencePart&) const = default;

 private:
  explicit ReferencePart(Text t) : piece_(std::move(t)) {}
  explicit ReferencePart(SharedVector<ReferencePathSegment> s) : piece_(std::move(s)) {}
  TextOr<SharedVector<ReferencePathSegment>> piece_;
};

// A piece of a string that mixes literal text and inventory queries.
class QueryPart {
 public:
  enum class Kind : std::uint8_t { Literal, InvQuery };

  static QueryPart literal(Text t) { return QueryPart(std::move(t)); }
  static QueryPart inv_query(inv_query::InvQueryData q);
  Kind kind() const { return piece_.holds_text() ? Kind::Literal : Kind::InvQuery; }
  // Literal
  const Text& text() const { return piece_.text(); }
  // InvQuery
  const QueryBox& query() const { return piece_.handle(); }

 private:
  explicit QueryPart(Text t) : piece_(std::move(t)) {}
  explicit QueryPart(QueryBox q) : piece_(std::move(q)) {}
  TextOr<QueryBox> piece_;
};

enum class Kind : std::uint8_t {
  Array,
  Boolean,
  Hash,
  Integer,
  Null,
  Real,
  String,
  Reference,
  StringWithReference,
  InvQuery,
  StringWithInvQuery,
  DeferredMerge,
  OverrideMarker,
  ConstantMarker,
};

struct Array {
  Shared<ValueList> items;
};
struct Boolean {
  bool value;
};
struct Hash {
  Shared<Map> map;
};
struct Integer {
  std::int64_t value;
};
struct Null {};
struct Real {
  Text text;
};
struct String {
  Text text;
};
struct Reference {
  SharedVector<ReferencePathSegment> segments;
};
struct StringWithReference {
  SharedVector<ReferencePart> parts;
};
struct InvQuery {
  QueryBox query;
};
struct StringWithInvQuery {
  SharedVector<QueryPart> parts;
};
struct DeferredMerge {
  Shared<ValueList> items;
};
struct OverrideMarker {
  Shared<Value> inner;
};
struct ConstantMarker {
  Shared<Value> inner;
};

class Value {
  // The payload types in kind order: a payload's index is its Kind.
  template <class... Ts>
  struct Payloads {
    template <class T>
    static constexpr Kind kind_of() {
      static_assert((std::is_same_v<T, Ts> || ...), "not a payload type of Value");
      constexpr bool matches[] = {std::is_same_v<T, Ts>...};
      std::size_t i = 0;
      while (!matches[i]) ++i;
      return static_cast<Kind>(i);
    }
  };
  using AllPayloads =
      Payloads<Array, Boolean, Hash, Integer, Null, Real, String, Reference, StringWithReference,
               InvQuery, StringWithInvQuery, DeferredMerge, OverrideMarker, ConstantMarker>;
  static constexpr std::size_t kKindByte = 15;

 public:
  template <class T>
  static constexpr Kind kind_of = AllPayloads::kind_of<T>();

  Value() { set_null(); }
  Value(Array v) { emplace(std::move(v)); }
  Value(Boolean v) { emplace(v); }
  Value(Hash v) { emplace(std::move(v)); }
  Value(Integer v) { emplace(v); }
  Value(Null v) { emplace(v); }
  Value(Real v) { emplace(std::move(v)); }
  Value(String v) { emplace(std::move(v)); }
  Value(Reference v) { emplace(std::move(v)); }
  Value(StringWithReference v) { emplace(std::move(v)); }
  Value(InvQuery v) { emplace(std::move(v)); }
  Value(StringWithInvQuery v) { emplace(std::move(v)); }
  Value(DeferredMerge v) { emplace(std::move(v)); }
  Value(OverrideMarker v) { emplace(std::move(v)); }
  Value(ConstantMarker v) { emplace(std::move(v)); }

  Value(const Value& other) { copy_from(other); }
  Value(Value&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.set_null();
  }
  // Assigning a part of this value to it is safe: the source is taken
  // before the old payload goes.
  Value& operator=(const Value& other) {
    if (this != &other) {
      Value copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      unsigned char taken[sizeof bytes_];
      std::memcpy(taken, other.bytes_, sizeof bytes_);
      other.set_null();
      destroy();
      std::memcpy(bytes_, taken, sizeof bytes_);
    }
    return *this;
  }
  ~Value() { destroy(); }

  static Value null() { return Value(); }
  static Value boolean(bool b) { return Value(Boolean{b}); }
  static Value integer(std::int64_t i) { return Value(Integer{i}); }
  static Value real(Text text) { return Value(Real{std::move(text)}); }
  static Value string(Text text) { return Value(String{std::move(text)}); }
  static Value array(ValueList items = {}) {
    return Value(Array{Shared<ValueList>::make(std::move(items))});
  }
  static Value hash(Map map = {}) { return Value(Hash{Shared<Map>::make(std::move(map))}); }
  // An empty map with room for exactly n entries in the same allocation as
  // its handle's count: fill it through make_unique() without growing.
  static Value hash_sized(std::size_t n) { return Value(Hash{Shared<Map>::make_sized(n)}); }
  static Value deferred(ValueList items) {
    return Value(DeferredMerge{Shared<ValueList>::make(std::move(items))});
  }
  static Value override_marker(Value inner) {
    return Value(OverrideMarker{Shared<Value>::make(std::move(inner))});
  }
  static Value constant_marker(Value inner) {
    return Value(ConstantMarker{Shared<Value>::make(std::move(inner))});
  }

  Kind kind() const { return static_cast<Kind>(bytes_[kKindByte]); }
  template <class T>
  bool is() const {
    return kind() == kind_of<T>;
  }
  // The payload of kind T; std::bad_variant_access when the value holds
  // another kind.
  template <class T>
  T& get() {
    if (!is<T>()) throw_wrong_kind();
    return payload<T>();
  }
  template <class T>
  const T& get() const {
    if (!is<T>()) throw_wrong_kind();
    return payload<T>();
  }
  template <class T>
  T* get_if() {
    return is<T>() ? &payload<T>() : nullptr;
  }
  template <class T>
  const T* get_if() const {
    return is<T>() ? &payload<T>() : nullptr;
  }

  bool is_null() const { return is<Null>(); }
  bool is_container() const { return is<Array>() || is<Hash>(); }

  // A copy that shares every shared payload (one increment each).
  Value clone() const { return *this; }

  // Plain-text rendering: scalars as text (Null as ""), everything else as
  // its debug form.
  std::string to_string() const;
  // Debug rendering: the kind name with its payload in parentheses.
  std::string debug() const;

  // Classifies every String in the tree into literal text, references and
  // queries. Must run exactly once over a freshly read document.
  void detect_references();
  // Whether an inventory query sits anywhere in the tree. A list or map for
  // which `known_without` answers true is not entered: its holder knows it
  // holds none.
  bool has_inv_query(bool (*known_without)(const Value&) = nullptr) const;
  bool ignore_failed_render() const;

 private:
  template <class T>
  T& payload() {
    return *std::launder(reinterpret_cast<T*>(bytes_));
  }
  template <class T>
  const T& payload() const {
    return *std::launder(reinterpret_cast<const T*>(bytes_));
  }
  // Builds the payload in place, then writes the kind (after it: a text
  // payload's constructor clears the last byte).
  template <class T>
  void emplace(T&& v) {
    using P = std::remove_cvref_t<T>;
    static_assert(
        sizeof(P) <= kKindByte || (sizeof(P) == sizeof bytes_ && sizeof(P) == sizeof(Text) &&
                                   (std::is_same_v<P, Real> || std::is_same_v<P, String>)),
        "a payload leaves the kind byte free");
    static_assert(alignof(P) <= alignof(Text));
    new (bytes_) P(std::forward<T>(v));
    bytes_[kKindByte] = static_cast<unsigned char>(kind_of<P>);
  }
  void set_null() {
    std::memset(bytes_, 0, sizeof bytes_);
    bytes_[kKindByte] = static_cast<unsigned char>(Kind::Null);
  }
  void copy_from(const Value& other);
  void destroy() {
    switch (kind()) {
      case Kind::Boolean:
      case Kind::Integer:
      case Kind::Null: return;
      default: destroy_payload();
    }
  }
  void destroy_payload();
  [[noreturn]] static void throw_wrong_kind();

  alignas(8) unsigned char bytes_[16];
};

static_assert(sizeof(Value) == 16, "values are copied and stored everywhere: keep them small");
static_assert(sizeof(ReferencePathSegment) == 16 && sizeof(ReferencePart) == 16 &&
                  sizeof(QueryPart) == 16,
              "references are a quarter of the leaves of a typical inventory");
static_assert(sizeof(Key) == 16 && sizeof(Map) == 8 && Map::kSlotBytes == 32,
              "maps are the bulk of a loaded inventory");

// Kind name used by the merge rules: "list", "dictionary" or "scalar".
const char* merge_kind_name(const Value& v);

}  // namespace tessellon::inventory::value
