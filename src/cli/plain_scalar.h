// Which strings may be written as plain (unquoted) YAML scalars. A plain
// scalar is typed by its text when it is read back: YAML 1.1 readers take
// yes/no/on/off, sexagesimal and underscored numbers, binary and octal
// integers and dates; YAML 1.2 readers and the inventory's own reader take
// null, booleans, decimal, hexadecimal and octal numbers and .inf/.nan. A
// string whose text any of them would read as something else must be
// quoted so that it reads back as the same string everywhere. Whether the
// text is plain-safe as YAML syntax (indicators, blanks, line breaks) is the
// emitter's own check and not decided here.
#pragma once

#include <string_view>

namespace tessellon::cli {

bool reads_back_as_string(std::string_view text);

}  // namespace tessellon::cli
