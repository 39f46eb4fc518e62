// Value: the tree all inventory data is made of, a variant of fourteen cases
// in a fixed order (Array .. ConstantMarker). Lists, maps and the merge-time
// payloads (DeferredMerge, OverrideMarker, ConstantMarker) are held through
// Shared<> handles: copying a Value costs one count increment per shared
// payload, and a shared payload is edited only after `make_unique` (copy on
// write). Strings, reals and string keys hold shared immutable Text: a copy
// never copies characters. The reference and query carriers are immutable
// once detected: their part lists and parsed queries are shared by every
// copy. A Value is 24 bytes.
// Counts are not atomic: a value never crosses threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "inventory/value/key.h"
#include "inventory/value/ordered_map.h"
#include "inventory/value/shared.h"
#include "inventory/value/shared_vector.h"
#include "inventory/value/text.h"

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
  const inv_query::InvQueryData& get() const { return *p_; }
  const inv_query::InvQueryData* operator->() const { return p_; }

 private:
  struct Block;
  void release();
  Block* block_;
  const inv_query::InvQueryData* p_;  // the query inside block_
};

// One component of a reference path: literal text (escapes applied) or a
// nested reference whose resolved value becomes path text.
struct ReferencePathSegment {
  enum class Kind : std::uint8_t { Literal, Inner };
  Text text;                                // Literal
  std::vector<ReferencePathSegment> inner;  // Inner
  Kind kind = Kind::Literal;

  static ReferencePathSegment literal(Text t) { return {std::move(t), {}, Kind::Literal}; }
  static ReferencePathSegment nested(std::vector<ReferencePathSegment> s) {
    return {{}, std::move(s), Kind::Inner};
  }
  bool operator==(const ReferencePathSegment&) const = default;
};
using Segments = std::vector<ReferencePathSegment>;

// A piece of a string that mixes literal text and references.
struct ReferencePart {
  enum class Kind : std::uint8_t { Literal, Reference };
  Text text;                                    // Literal
  SharedVector<ReferencePathSegment> segments;  // Reference
  Kind kind = Kind::Literal;

  static ReferencePart literal(Text t) { return {std::move(t), {}, Kind::Literal}; }
  static ReferencePart reference(Segments s) { return {{}, std::move(s), Kind::Reference}; }
  bool operator==(const ReferencePart&) const = default;
};

// A piece of a string that mixes literal text and inventory queries.
struct QueryPart {
  enum class Kind : std::uint8_t { Literal, InvQuery };
  Text text;       // Literal
  QueryBox query;  // InvQuery
  Kind kind = Kind::Literal;

  static QueryPart literal(Text t) { return {std::move(t), {}, Kind::Literal}; }
  static QueryPart inv_query(inv_query::InvQueryData q);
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
 public:
  using Repr = std::variant<Array, Boolean, Hash, Integer, Null, Real, String, Reference,
                            StringWithReference, InvQuery, StringWithInvQuery, DeferredMerge,
                            OverrideMarker, ConstantMarker>;

  Value() : repr_(Null{}) {}
  Value(Array v) : repr_(std::move(v)) {}
  Value(Boolean v) : repr_(v) {}
  Value(Hash v) : repr_(std::move(v)) {}
  Value(Integer v) : repr_(v) {}
  Value(Null v) : repr_(v) {}
  Value(Real v) : repr_(std::move(v)) {}
  Value(String v) : repr_(std::move(v)) {}
  Value(Reference v) : repr_(std::move(v)) {}
  Value(StringWithReference v) : repr_(std::move(v)) {}
  Value(InvQuery v) : repr_(std::move(v)) {}
  Value(StringWithInvQuery v) : repr_(std::move(v)) {}
  Value(DeferredMerge v) : repr_(std::move(v)) {}
  Value(OverrideMarker v) : repr_(std::move(v)) {}
  Value(ConstantMarker v) : repr_(std::move(v)) {}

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

  Kind kind() const { return static_cast<Kind>(repr_.index()); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(repr_);
  }
  template <class T>
  T& get() {
    return std::get<T>(repr_);
  }
  template <class T>
  const T& get() const {
    return std::get<T>(repr_);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&repr_);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&repr_);
  }
  Repr& repr() { return repr_; }
  const Repr& repr() const { return repr_; }

  bool is_null() const { return is<Null>(); }
  bool is_container() const { return is<Array>() || is<Hash>(); }

  // A copy that shares every shared payload (one increment each).
  Value clone() const { return *this; }

  // Plain-text rendering: scalars as text (Null as ""), everything else as
  // its debug form.
  std::string to_string() const;
  // Debug rendering: the variant name with its payload in parentheses.
  std::string debug() const;

  // Classifies every String in the tree into literal text, references and
  // queries. Must run exactly once over a freshly read document.
  void detect_references();
  bool has_inv_query() const;
  bool ignore_failed_render() const;

 private:
  Repr repr_;
};

static_assert(sizeof(Value) == 24, "values are copied and stored everywhere: keep them small");
static_assert(sizeof(Key) == 24 && sizeof(Map) == 8 && Map::kSlotBytes == 48,
              "maps are the bulk of a loaded inventory");

// Kind name used by the merge rules: "list", "dictionary" or "scalar".
const char* merge_kind_name(const Value& v);

}  // namespace tessellon::inventory::value
