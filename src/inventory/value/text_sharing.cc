/*
 * Keeps a per-thread stack of open sharings, linked through outer_, and answers long texts from
 * the innermost one's table.
 */
#include "inventory/value/text_sharing.h"

#include <functional>

namespace tessellon::inventory::value {

namespace {
thread_local TextSharing* open_sharing = nullptr;
}

TextSharing::TextSharing() : outer_(open_sharing) { open_sharing = this; }

TextSharing::~TextSharing() { open_sharing = outer_; }

Text shared_text(std::string_view text) {
  TextSharing* sharing = open_sharing;
  if (!sharing || text.size() <= Text::kInlineCapacity) return Text(text);
  if (!sharing->slots_) sharing->slots_ = std::make_unique<Text[]>(TextSharing::kSlots);
  // The mask works as a modulo because kSlots is a power of two: hash 4099 lands in slot 3,
  // replacing a different text there.
  Text& slot = sharing->slots_[Text::hash_of(text) & (TextSharing::kSlots - 1)];
  if (slot.view() != text) slot = Text(text);
  return slot;
}

}  // namespace tessellon::inventory::value
