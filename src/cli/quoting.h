// How the tool's messages quote what the user wrote (a name, a path, an
// option, a value): in single quotes, as written, nothing escaped.
#pragma once

#include <string>
#include <string_view>

namespace tessellon::cli {

inline std::string single_quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace tessellon::cli
