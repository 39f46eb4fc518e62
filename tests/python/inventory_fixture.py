"""Small inventories written into pytest's tmp_path.

`make_inventory({"nodes/a.yml": "...", "classes/base.yml": "..."})` writes the
files (YAML texts are dedented) under a fresh base directory that always has
`nodes` and `classes` subdirectories, and returns the base path as a str.
Import the fixture into a test module with `from inventory_fixture import
make_inventory`.
"""

import itertools
import textwrap

import pytest


@pytest.fixture
def make_inventory(tmp_path):
    serial = itertools.count()

    def make(files=None):
        base = tmp_path / f"inventory{next(serial)}"
        (base / "nodes").mkdir(parents=True)
        (base / "classes").mkdir()
        for relative, text in (files or {}).items():
            path = base / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(textwrap.dedent(text).lstrip("\n"))
        return str(base)

    return make
