#include "parser/key_positions.h"

#include <yaml.h>

namespace tessellon::parser::yaml {
namespace {

std::string joined(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& p : path) {
    out += p;
    out += '\0';
  }
  return out;
}

// One open container: a mapping waits for a key or a value, a sequence
// counts its items.
struct Open {
  bool mapping = false;
  bool want_key = true;
  std::size_t next_item = 0;
};

}  // namespace

std::optional<KeyPosition> KeyPositions::find(const std::vector<std::string>& path) const {
  auto it = positions_.find(joined(path));
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

KeyPositions KeyPositions::read(std::string_view text) {
  KeyPositions out;
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return out;
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);

  std::vector<Open> open;
  std::vector<std::string> path;  // one entry per open container below the root, while in its value
  // Called before a node (scalar, alias or container start) that is a value
  // or an item: names it, and records its position.
  auto enter_node = [&](const yaml_mark_t& mark) {
    if (open.empty()) return;
    Open& parent = open.back();
    if (parent.mapping) return;  // the key was named when it was read
    path.push_back(std::to_string(parent.next_item++));
    out.positions_[joined(path)] = {mark.line + 1, mark.column + 1};
  };
  // Called after a value or item ended.
  auto leave_node = [&]() {
    if (open.empty()) return;
    Open& parent = open.back();
    if (parent.mapping) parent.want_key = true;
    path.pop_back();
  };

  bool done = false;
  while (!done) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) break;
    switch (event.type) {
      case YAML_SCALAR_EVENT:
      case YAML_ALIAS_EVENT:
        if (!open.empty() && open.back().mapping && open.back().want_key) {
          open.back().want_key = false;
          if (event.type == YAML_SCALAR_EVENT) {
            path.emplace_back(reinterpret_cast<const char*>(event.data.scalar.value),
                              event.data.scalar.length);
          } else {
            path.emplace_back();
          }
          if (event.type == YAML_SCALAR_EVENT)
            out.positions_[joined(path)] = {event.start_mark.line + 1, event.start_mark.column + 1};
        } else {
          enter_node(event.start_mark);
          leave_node();
        }
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (!open.empty() && open.back().mapping && open.back().want_key) {
          // A container as a key cannot be a hash key: the reader refuses
          // such a text, and what follows has no names.
          done = true;
          break;
        }
        enter_node(event.start_mark);
        Open o;
        o.mapping = event.type == YAML_MAPPING_START_EVENT;
        open.push_back(o);
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        open.pop_back();
        leave_node();
        break;
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT: done = true; break;
      default: break;
    }
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return out;
}

}  // namespace tessellon::parser::yaml
