// A walk over a value tree in document order that presents every value the
// way results are shown to users (the same as the Python module's results):
// override and constant markers show what they wrap; references, queries
// and deferred merges left in a tree show as the debug text of their
// payload. The walk keeps its own stack, so the depth of the tree never
// reaches the call stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "inventory/value/value.h"

namespace tessellon::cli {

class OutputVisitor {
 public:
  virtual ~OutputVisitor() = default;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void real(std::string_view text) = 0;  // the Real's own text
  virtual void string(std::string_view text) = 0;
  virtual void begin_array(std::size_t size) = 0;
  virtual void end_array() = 0;
  virtual void begin_hash(std::size_t size) = 0;
  // Each hash entry is a key() followed by its value.
  virtual void key(const inventory::value::Key& key) = 0;
  virtual void end_hash() = 0;
};

void walk_output(const inventory::value::Value& root, OutputVisitor& visitor);

// Containers nested deeper than this are written on one line (YAML flow
// style, JSON without line breaks). Indentation grows with depth, so a deep
// tree (references can nest a value as deep as their chain is long) would
// otherwise make the output grow with the square of its depth.
inline constexpr std::size_t kMaxIndentedDepth = 32;

}  // namespace tessellon::cli
