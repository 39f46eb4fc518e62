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
  if (!sharing->slots_)
    sharing->slots_ = std::make_unique<TextSharing::Slot[]>(TextSharing::kSlots);
  const std::size_t hash = std::hash<std::string_view>{}(text);
  TextSharing::Slot& slot = sharing->slots_[hash & (TextSharing::kSlots - 1)];
  if (slot.hash != hash || slot.text.view() != text) {
    slot.hash = hash;
    slot.text = Text(text);
  }
  return slot.text;
}

}  // namespace tessellon::inventory::value
