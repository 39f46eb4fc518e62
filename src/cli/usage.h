// The tool's help text (--help) and version line (--version).
#pragma once

#include <string_view>

namespace tessellon::cli {

extern const std::string_view kHelpText;

// "tessellon <version>"
std::string_view version_line();

}  // namespace tessellon::cli
