// Writes what the Unicode tables of src/text say about every code point, one
// line per Unicode scalar value (surrogates have no UTF-8 form and are left
// out), for unicode_tables_check.py to hold against an independent
// character database:
//
//   <1 if alphanumeric in the key check, else 0> TAB <lower-cased probe>
//
// The probe puts the character c in four lower-casing contexts, separated by
// tabs (a tab is neither cased nor case-ignorable, so the contexts do not
// reach each other): c alone; "A" c SIGMA, where the sigma is final unless c
// is uncased and not case-ignorable; SIGMA c after "A", where the sigma is
// final unless c is cased and not case-ignorable; and c SIGMA, where the
// sigma is final only if c is cased and not case-ignorable. Together they
// show c's lower case and whether c is cased and case-ignorable wherever
// that changes the result.
#include <cstdio>
#include <string>

#include "text/unicode.h"
#include "text/utf8.h"

namespace unicode = tessellon::text::unicode;
namespace utf8 = tessellon::text::utf8;

int main() {
  const std::string sigma = "\xce\xa3";  // U+03A3
  std::string probe, out;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string c;
    utf8::encode(cp, c);
    probe = c + "\tA" + c + sigma + "\tA" + sigma + c + "\t" + c + sigma;
    const std::string lowered = unicode::to_lower(probe);
    out += unicode::is_alphanumeric(cp) ? '1' : '0';
    out += '\t';
    out += std::to_string(lowered.size());
    out += '\t';
    out += lowered;
    out += '\n';
    if (out.size() > (1u << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
