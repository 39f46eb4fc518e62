// Parameter trees written as C++ literals for the interpolation tests:
// integers, nulls and strings, hashes of (key, item) pairs and lists. Every
// string goes through reference and query detection exactly as a string
// read from a file would, so "${a}" becomes a reference and "$[...]" a query.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "inventory/value/value.h"

namespace param_tree {

namespace v = tessellon::inventory::value;

// One item of a tree literal.
struct Item {
  v::Value value;
  Item(int i) : value(v::Value::integer(i)) {}
  Item(std::nullptr_t) : value(v::Value::null()) {}
  Item(const char* text) : value(v::Value::string(text)) { value.detect_references(); }
  Item(v::Value val) : value(std::move(val)) {}
};

inline v::Map map(std::initializer_list<std::pair<v::Key, Item>> entries) {
  v::Map m;
  for (const auto& [key, item] : entries) m.insert(key, item.value);
  return m;
}
inline v::Value hash(std::initializer_list<std::pair<v::Key, Item>> entries) {
  return v::Value::hash(map(entries));
}
inline v::Value list(std::initializer_list<Item> items) {
  v::ValueList out;
  for (const Item& item : items) out.push_back(item.value);
  return v::Value::array(std::move(out));
}
inline v::Value deferred(std::initializer_list<Item> items) {
  v::ValueList out;
  for (const Item& item : items) out.push_back(item.value);
  return v::Value::deferred(std::move(out));
}
inline v::Value override_of(Item item) { return v::Value::override_marker(item.value); }
inline v::Value constant_of(Item item) { return v::Value::constant_marker(item.value); }
inline v::Value real(std::string text) { return v::Value::real(std::move(text)); }
inline v::Value boolean(bool b) { return v::Value::boolean(b); }
// A string kept as it is (never classified).
inline v::Value plain(std::string text) { return v::Value::string(std::move(text)); }

}  // namespace param_tree
