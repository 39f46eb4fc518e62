// Which characters the debug form of a string escapes as \u{...}: a code
// point is non-printable when its Unicode general category is Cc, Cf, Cs,
// Co, Cn, Zl, Zp or Zs, except U+0020 SPACE. The table is generated from the
// Unicode Character Database (scripts/gen_non_printable.py states the version).
#pragma once

namespace tessellon::inventory::value {

// Also true above U+10FFFF, where no character is assigned.
bool is_non_printable(char32_t cp);

}  // namespace tessellon::inventory::value
