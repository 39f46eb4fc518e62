"""The debug form's table of non-printable code points is what its generator
makes from the Unicode Character Database, and agrees with the general
categories of the Python running the tests."""

import re
import subprocess
import sys
import unicodedata
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
TABLE = REPO / "src" / "inventory" / "value" / "non_printable_table.inc"
GENERATOR = REPO / "scripts" / "gen_non_printable.py"


def table_version():
    return re.search(r"// Unicode (\d+\.\d+\.\d+),", TABLE.read_text()).group(1)


def test_table_states_a_unicode_version_of_14_or_newer():
    assert tuple(int(p) for p in table_version().split(".")) >= (14, 0, 0)


@pytest.mark.skipif(
    unicodedata.unidata_version != table_version(), reason="this Python has another Unicode version"
)
def test_table_is_what_the_generator_writes():
    done = subprocess.run([sys.executable, str(GENERATOR), "--stdout"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == TABLE.read_text()


@pytest.mark.skipif(
    unicodedata.unidata_version != table_version(), reason="this Python has another Unicode version"
)
def test_every_code_point_follows_its_general_category():
    ranges = [(int(a, 16), int(b, 16)) for a, b in re.findall(r"\{0x([0-9A-F]+), 0x([0-9A-F]+)\}", TABLE.read_text())]
    listed = bytearray(0x110000)
    for first, last in ranges:
        listed[first : last + 1] = b"\1" * (last - first + 1)
    categories = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp", "Zs"}
    wrong = [
        cp for cp in range(0x110000)
        if bool(listed[cp]) != (cp != 0x20 and unicodedata.category(chr(cp)) in categories)
    ]
    assert wrong == []
