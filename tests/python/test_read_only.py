"""The module only reads: `load`, `ext_pillar` and `top`, on success and on
failure, open no file for writing. Checked from outside with
`strace -f -e trace=openat` on a child interpreter; the opens counted are
those between two marker opens that bracket the module's calls, so the
interpreter's own start-up and shutdown do not count."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from inventory_fixture import make_inventory  # noqa: F401  (fixture)

BEGIN = "/nonexistent-tessellon-calls-begin"
END = "/nonexistent-tessellon-calls-end"

WRITE_FLAGS = re.compile(r"\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND)\b")

CALLS = """
import tessellon
base = {base!r}
broken = {broken!r}
tessellon.load(inventory_base_uri=base)  # imports done before the window opens
try:
    open({begin!r}, "rb")
except OSError:
    pass
inventory = tessellon.load(inventory_base_uri=base)
assert inventory.merge_node("web").parameters["greeting"] == "hello web"
assert tessellon.ext_pillar("web", inventory_base_uri=base)["ips"] == {{"web": "10.0.0.1", "db": "10.0.0.2"}}
tessellon.top(None, inventory_base_uri=base)
for name, where in (("missing", base), ("broken", broken)):
    try:
        tessellon.ext_pillar(name, inventory_base_uri=where)
    except RuntimeError:
        pass
try:
    tessellon.ext_pillar("web", inventory_base_uri=base + "/nowhere")
except RuntimeError:
    pass
try:
    open({end!r}, "rb")
except OSError:
    pass
"""


def strace_usable():
    if shutil.which("strace") is None:
        return False
    probe = subprocess.run(["strace", "-f", "-e", "trace=openat", "-o", os.devnull, "true"],
                           capture_output=True, text=True)
    return probe.returncode == 0


@pytest.mark.skipif(not strace_usable(), reason="strace is missing or cannot trace processes here")
def test_module_opens_no_file_for_writing(make_inventory, tmp_path):
    base = make_inventory({
        "classes/common.yml": """
            parameters:
              greeting: hello ${_layrix_:name:short}
            exports:
              ip: ${ip}
        """,
        "nodes/web.yml": """
            classes: [common]
            parameters:
              ip: 10.0.0.1
              ips: $[exports:ip]
        """,
        "nodes/db.yml": """
            classes: [common]
            parameters:
              ip: 10.0.0.2
        """,
    })
    broken = make_inventory({"nodes/broken.yml": "parameters:\n  x: ${nowhere}\n"})
    log = tmp_path / "openat.log"
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    code = CALLS.format(base=base, broken=broken, begin=BEGIN, end=END)
    run = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat", "-o", str(log), sys.executable, "-c", code],
                         capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr

    lines = log.read_text().splitlines()
    begin = next(i for i, line in enumerate(lines) if BEGIN in line)
    end = next(i for i, line in enumerate(lines) if END in line)
    window = lines[begin + 1:end]

    # The window did see the module at work: it read the inventory files.
    assert any(os.path.join(base, "nodes", "web.yml") in line for line in window)
    assert any(os.path.join(base, "classes", "common.yml") in line for line in window)
    writes = [line for line in window if WRITE_FLAGS.search(line)]
    assert writes == []
