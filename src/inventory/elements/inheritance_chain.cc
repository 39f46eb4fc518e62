/*
 * Turns a class name with leading dots into an absolute one: the dots decide how many trailing
 * parts of the including name are dropped before the rest is joined on.
 */
#include "inventory/elements/inheritance_chain.h"

namespace tessellon::inventory::elements {

std::string resolve_relative_class_name(std::string_view name, std::string_view current) {
  if (!is_relative_class_name(name)) return std::string(name);
  std::size_t dots = name.find_first_not_of('.');
  if (dots == std::string_view::npos) dots = name.size();
  std::string_view rest = name.substr(dots);

  // The current name has (number of ".") + 1 parts; keep all but `dots` of them.
  std::size_t parts = 1;
  for (char ch : current)
    if (ch == '.') ++parts;
  if (dots > parts - 1) return std::string(rest);

  // At least 1 after the check above. For "..d" in "a.b.c", parts is 3 and keep is 1, so end stops
  // at index 1 and the result is "a.d".
  std::size_t keep = parts - dots;
  std::size_t end = 0;
  for (std::size_t seen = 0; end < current.size(); ++end) {
    if (current[end] == '.' && ++seen == keep) break;
  }
  std::string out;
  out.reserve(end + 1 + rest.size());
  out.append(current.substr(0, end));
  out.push_back('.');
  out.append(rest);
  return out;
}

}  // namespace tessellon::inventory::elements
