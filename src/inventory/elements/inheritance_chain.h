// Relative class names: leading dots climb from the including class's name
// (one dot: a sibling, each further dot one level up). Climbing past the
// top leaves the name without its dots; a name without dots is unchanged.
#pragma once

#include <string>
#include <string_view>

namespace tessellon::inventory::elements {

// With current "a.b.c": ".d" -> "a.b.d", "..d" -> "a.d", "...d" -> "d".
std::string resolve_relative_class_name(std::string_view name, std::string_view current);

}  // namespace tessellon::inventory::elements
