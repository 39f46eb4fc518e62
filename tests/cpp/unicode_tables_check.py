#!/usr/bin/env python3
"""Holds the Unicode tables of src/text (full lower-casing with the final
sigma, and the alphanumeric class of the parameter key check) against an
independent character database at every code point.

Usage: unicode_tables_check.py DUMP_PROGRAM

The program (unicode_tables_dump.cc) writes one line per Unicode scalar
value: the alphanumeric flag and the lower case of a probe text that puts
the character in four final-sigma contexts. This script computes the same
from the Unicode 14.0 database of the Python running it:

- Lower case: `str.lower()` applies the full, unconditional lower-case
  mappings (U+0130 becomes two characters) and the Final_Sigma rule with the
  Cased and Case_Ignorable properties, exactly what the tables hold.

- Alphanumeric: the Alphabetic derived property, or general category N.
  Category N comes from `unicodedata.category`. Python has no Alphabetic
  test: `str.isalpha()` is general category L* only, and `str.isalnum()`
  adds the characters that have a numeric value, which is not category N
  either (U+4E00, a letter, has one). Alphabetic is Uppercase + Lowercase + Lt + Lm + Lo + Nl +
  Other_Alphabetic; Python gives every term but the last (`str.isupper()`
  and `str.islower()` of one character are the Uppercase and Lowercase
  properties). Other_Alphabetic beyond those is a list of combining marks
  (Mn, Mc) that no Python function names, so the exact set is read from
  Perl's Unicode::UCD when it reports Unicode 14.0.0; without it, the check
  requires every character of the derivable part and allows only Mn and Mc
  marks beyond it.

Exits 0 when everything agrees, 1 with the first differences otherwise, and
77 (skipped) when this Python's Unicode version is not 14.0.0.
"""

import subprocess
import sys
import unicodedata

SKIPPED = 77
SIGMA = "\u03a3"


def scalar_values():
    return [cp for cp in range(0x110000) if not 0xD800 <= cp <= 0xDFFF]


def probe(c):
    return f"{c}\tA{c}{SIGMA}\tA{SIGMA}{c}\t{c}{SIGMA}"


def perl_alphabetic():
    """The Alphabetic property from Perl's own Unicode 14.0 database, as a
    bytearray over all code points, or None when Perl cannot say."""
    script = (
        'use Unicode::UCD qw(prop_invlist); '
        'print Unicode::UCD::UnicodeVersion(), "\\n", join(" ", prop_invlist("Alphabetic")), "\\n";'
    )
    try:
        done = subprocess.run(["perl", "-e", script], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    lines = done.stdout.splitlines()
    if done.returncode != 0 or len(lines) != 2 or lines[0] != unicodedata.unidata_version:
        return None
    starts = [int(x) for x in lines[1].split()]
    member = bytearray(0x110000)
    for i in range(0, len(starts), 2):
        end = starts[i + 1] if i + 1 < len(starts) else 0x110000
        member[starts[i]:end] = b"\1" * (end - starts[i])
    return member


def read_lines(data):
    """The (flag, lower-cased probe) pairs of the dump."""
    out = []
    pos = 0
    while pos < len(data):
        length_end = data.index(b"\t", pos + 2)
        end = length_end + 1 + int(data[pos + 2:length_end])
        out.append((chr(data[pos]), data[length_end + 1:end].decode("utf-8")))
        if data[end:end + 1] != b"\n":
            raise ValueError(f"malformed dump at byte {end}")
        pos = end + 1
    return out


def derivable_alphabetic(c):
    category = unicodedata.category(c)
    return category[0] == "L" or category == "Nl" or c.isupper() or c.islower()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    if unicodedata.unidata_version != "14.0.0":
        print(f"this Python has Unicode {unicodedata.unidata_version}; the tables follow 14.0.0")
        return SKIPPED
    dump = subprocess.run([sys.argv[1]], capture_output=True, timeout=120)
    if dump.returncode != 0:
        print(f"{sys.argv[1]} failed: {dump.stderr.decode(errors='replace')}")
        return 1
    code_points = scalar_values()
    lines = read_lines(dump.stdout)
    if len(lines) != len(code_points):
        print(f"expected {len(code_points)} lines, got {len(lines)}")
        return 1

    alphabetic = perl_alphabetic()
    if alphabetic is None:
        print("Perl's Unicode::UCD (14.0.0) is not at hand: Other_Alphabetic is checked loosely")
    faults = []
    for cp, line in zip(code_points, lines):
        c = chr(cp)
        flag, lowered = line
        want = probe(c).lower()
        if lowered != want:
            faults.append(f"U+{cp:04X}: lower case {lowered!r}, expected {want!r}")
        if cp < 0x80:
            want_flag = c.isascii() and c.isalnum()
        elif unicodedata.category(c)[0] == "N":
            want_flag = True
        elif alphabetic is not None:
            want_flag = bool(alphabetic[cp])
        elif derivable_alphabetic(c):
            want_flag = True
        elif unicodedata.category(c) in ("Mn", "Mc"):
            want_flag = flag == "1"  # Other_Alphabetic or not: Python cannot tell
        else:
            want_flag = False
        if (flag == "1") != want_flag:
            faults.append(f"U+{cp:04X}: alphanumeric {flag}, expected {int(want_flag)}")
    if alphabetic is not None:
        # The two databases agree on the part of Alphabetic that Python derives.
        for cp in code_points:
            if derivable_alphabetic(chr(cp)) and not alphabetic[cp]:
                faults.append(f"U+{cp:04X}: Perl's Alphabetic lacks a letter Python derives")
    for fault in faults[:20]:
        print(fault)
    if faults:
        print(f"{len(faults)} differences")
        return 1
    print(f"{len(code_points)} code points agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
