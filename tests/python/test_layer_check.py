"""The layer check passes on this checkout and names the file and line of
each fault it is there to catch, on small planted trees."""

import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
CHECK = REPO / "scripts" / "check_layers.py"

TABLE = """# Architecture

| floor | folder | namespaces | what it is |
|---|---|---|---|
| 0 | `src/` | `tessellon` | base |
| 1 | `src/low/` | `tessellon::low` | low |
| 2 | `src/high/` | `tessellon::high` | high |
| 2 | `src/side/` | `tessellon::side` | beside high |
"""


def run_check(root):
    done = subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stderr


def plant(root, files, table=TABLE):
    (root / "ARCHITECTURE.md").write_text(table)
    for name, text in files.items():
        path = root / "src" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


SOUND = {
    "result.h": "namespace tessellon {}\n",
    "low/a.h": '#include "result.h"\nnamespace tessellon::low {}\n',
    "high/b.h": '#include "low/a.h"\n#include <vector>\nnamespace tessellon::high {}\n',
    "side/c.h": '#include "high/b.h"\nnamespace tessellon::side {}\n',
}


def test_this_checkout_passes():
    done = subprocess.run([sys.executable, str(CHECK), str(REPO)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr


def test_a_sound_tree_passes(tmp_path):
    plant(tmp_path, SOUND)
    assert run_check(tmp_path) == (0, "")


@pytest.mark.parametrize(
    "files, fault",
    [
        ({"low/a.h": '#include "result.h"\n#include "high/b.h"\n'},
         "src/low/a.h:2: includes high/b.h from floor 2 (src/high/) above its own floor 1 (src/low/)"),
        ({"low/a.h": "namespace tessellon::high::detail {\n}\n"},
         "src/low/a.h:1: opens namespace tessellon::high::detail (owned on floor 2 as tessellon::high) "
         "above its own floor 1 (src/low/)"),
        ({"high/b.h": '#include "side/c.h"\n'},
         "folders include each other in a circle: src/high/ -> src/side/ (src/high/b.h:1); "
         "src/side/ -> src/high/ (src/side/c.h:1)"),
        ({"extra/d.h": "\n"}, "src/extra/: holds C++ files but has no row in ARCHITECTURE.md"),
    ],
    ids=["upward include", "upward namespace", "circle on one floor", "folder not in the table"],
)
def test_each_fault_is_named_where_it_stands(tmp_path, files, fault):
    plant(tmp_path, {**SOUND, **files})
    code, err = run_check(tmp_path)
    assert code == 1
    assert fault in err.splitlines()


def test_a_table_row_without_its_folder_is_a_fault(tmp_path):
    plant(tmp_path, SOUND, TABLE + "| 3 | `src/gone/` | `tessellon::gone` | removed |\n")
    code, err = run_check(tmp_path)
    assert code == 1
    assert "ARCHITECTURE.md: names src/gone/, which holds no C++ files" in err
