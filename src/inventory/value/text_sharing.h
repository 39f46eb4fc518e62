// TextSharing: while one is open on a thread, a long text made there through
// shared_text() shares its allocation with an equal text made before under
// it, when that one is still among the recent ones remembered (a
// direct-mapped table of a fixed number of texts, so the room it takes stays
// bounded and its answer depends only on the texts asked for, in order).
// Loads open one on the caller's thread and share keys and the names in
// reference paths through it: parameter names recur across the files of an
// inventory (string values mostly do not, and are left alone). A text never
// changes, so sharing one changes no answer. Texts made under a sharing stay
// on its thread until it closes, like any value being built.
#pragma once

#include <memory>
#include <string_view>

#include "inventory/value/text.h"

namespace tessellon::inventory::value {

class TextSharing {
 public:
  TextSharing();
  ~TextSharing();
  TextSharing(const TextSharing&) = delete;
  TextSharing& operator=(const TextSharing&) = delete;

 private:
  friend Text shared_text(std::string_view text);
  static constexpr std::size_t kSlots = 4096;
  std::unique_ptr<Text[]> slots_;  // made on the first long text
  TextSharing* outer_;
};

// A text equal to `text`: the one remembered by the sharing open on this
// thread when there is one, otherwise a fresh one.
Text shared_text(std::string_view text);

}  // namespace tessellon::inventory::value
