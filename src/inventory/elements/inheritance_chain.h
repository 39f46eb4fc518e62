// Relative class names: leading dots climb from the including class's name
// (one dot: a sibling, each further dot one level up). Climbing past the
// top leaves the name without its dots; a name without dots is unchanged.
#pragma once

#include <string>
#include <string_view>

namespace tessellon::inventory::elements {

// A class name written with leading dots names a class relative to the one
// that lists it; any other is absolute.
inline bool is_relative_class_name(std::string_view name) {
  return !name.empty() && name.front() == '.';
}

// With current "a.b.c": ".d" -> "a.b.d", "..d" -> "a.d", "...d" -> "d"; an
// absolute name is returned as written.
std::string resolve_relative_class_name(std::string_view name, std::string_view current);

}  // namespace tessellon::inventory::elements
