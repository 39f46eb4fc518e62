"""Hostile and broken inventories through `ext_pillar` and `load`.

Each bad input must end in a RuntimeError whose text, or one of its chained
causes, names the file at fault (when one file is at fault); the interpreter
must carry on, repeated failures must not grow the process, and the deepest
inputs that are still accepted must work on a thread with a 2 MB stack.
"""

import ctypes
import gc
import os
import socket
import subprocess
import sys
import threading
import time

import pytest

import tessellon

# Bounds the system documents for accepted input: YAML nesting, the
# interpolation walk (tree levels plus reference hops) and references nested
# inside reference paths.
YAML_MAX_DEPTH = 1000
MAX_NESTING_DEPTH = 3000
MAX_REFERENCE_NESTING = 64


# ---------------------------------------------------------------------------
# Building inventories

class Link:
    """A symbolic link to `target` (taken as written, relative or absolute)."""

    def __init__(self, target):
        self.target = target


class Directory:
    """An empty directory."""


def build(base, files):
    """Writes `files` (relative path -> str, bytes, Link or Directory) under
    `base`, which gets `nodes` and `classes` directories unless the caller
    names a `-nodes` or `-classes` entry to leave one out."""
    os.makedirs(base)
    for wanted in ("nodes", "classes"):
        if f"-{wanted}" not in files:
            os.makedirs(os.path.join(base, wanted))
    for relative, content in files.items():
        if relative.startswith("-"):
            continue
        path = os.path.join(base, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, Link):
            os.symlink(content.target, path)
        elif isinstance(content, Directory):
            os.makedirs(path)
        elif isinstance(content, bytes):
            with open(path, "wb") as f:
                f.write(content)
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(content)
    return base


def alias_bomb(levels=9, fan_out=10):
    """Each anchor holds `fan_out` aliases of the one before: fan_out**levels
    leaves from a few hundred bytes."""
    lines = ["parameters:", '  l0: &l0 ["lol", "lol", "lol", "lol", "lol", "lol", "lol", "lol", "lol", "lol"]']
    for i in range(1, levels):
        lines.append(f"  l{i}: &l{i} [" + ", ".join([f"*l{i - 1}"] * fan_out) + "]")
    return "\n".join(lines) + "\n"


def doubling_aliases(levels=20):
    """Each level a list of two aliases of the level below: 2**levels leaves
    from under 600 bytes."""
    lines = ["parameters:", "  l0: &l0 [a, b]"]
    for i in range(1, levels):
        lines.append(f"  l{i}: &l{i} [*l{i - 1}, *l{i - 1}]")
    return "\n".join(lines) + "\n"


def reference_fan_out(last=11, fan_out=4):
    """p0 a list of `fan_out` strings, each further p<k> a list of `fan_out`
    references to p<k-1>: p<last> expands to fan_out**(last+1) strings."""
    lines = ["parameters:", "  p0: [" + ", ".join(["x"] * fan_out) + "]"]
    for k in range(1, last + 1):
        lines.append(f"  p{k}: [" + ", ".join([f"'${{p{k - 1}}}'"] * fan_out) + "]")
    return "\n".join(lines) + "\n"


def reference_chain(links):
    """parameters a0: ${a1}, a1: ${a2}, ..., a<links>: end."""
    body = "".join(f"  a{i}: ${{a{i + 1}}}\n" for i in range(links))
    return f"parameters:\n{body}  a{links}: end\n"


def nested_flow(levels, leaf="1"):
    return "[" * levels + leaf + "]" * levels


def deep_trees(trees, levels):
    """`trees` parameters t0..t<trees-1>, each `levels` mappings deep, each
    holding at its bottom a reference to the next tree."""
    lines = ["parameters:"]
    for t in range(trees):
        leaf = f"${{t{t + 1}}}" if t + 1 < trees else "42"
        lines.append(f"  t{t}: " + "{x: " * levels + f"'{leaf}'" + "}" * levels)
    return "\n".join(lines) + "\n"


def nested_reference(levels):
    """${${...${k}...}}: `levels` references nested in one path."""
    return "${" * (levels + 1) + "k" + "}" * (levels + 1)


# ---------------------------------------------------------------------------
# Calling the module

def call_ext_pillar(base, node="n"):
    return tessellon.ext_pillar(node, inventory_base_uri=base)


def call_load(base, node="n"):
    return tessellon.load(inventory_base_uri=base).merge_node(node)


ENTRY_POINTS = [call_ext_pillar, call_load]


def chain_text(error):
    """The error's text and the texts of the causes chained to it."""
    texts = []
    seen = set()
    while error is not None and id(error) not in seen:
        seen.add(id(error))
        texts.append(str(error))
        error = error.__cause__
    return "\n".join(texts)


LIBC = ctypes.CDLL(None)


def rss_bytes():
    """Resident size after handing the allocator's free memory back, so
    that what remains is memory in use."""
    gc.collect()
    LIBC.malloc_trim(0)
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def assert_flat_rss(call, repeats, slack=256 << 10):
    """Runs `call` a few times to settle the allocator, then `repeats` times
    more, and checks that the resident size did not grow by more than
    `slack`: a failure that leaks its inventory would grow it per run.
    Against the sanitizer build (TESSELLON_SANITIZED set) freed memory waits
    in the sanitizer's quarantine, so the resident size tells nothing there:
    the runs still go through the failing path, and the C++ tests under
    LeakSanitizer answer for leaks."""
    for _ in range(3):
        call()
    if os.environ.get("TESSELLON_SANITIZED"):
        for _ in range(repeats):
            call()
        return
    before = rss_bytes()
    for _ in range(repeats):
        call()
    grown = rss_bytes() - before
    assert grown <= slack, f"resident size grew by {grown} bytes over {repeats} runs"


# ---------------------------------------------------------------------------
# Inputs that must fail, each with the file named and a telling fragment

# (id, files, file at fault relative to the base (or a tuple of files, one
#  of which is at fault, in walk order), or None; text fragment; repeats for
#  the leak check)
FAILURES = [
    ("yaml-syntax", {"nodes/n.yml": "parameters:\n  x: [1, 2\n  y: 3\n"},
     "nodes/n.yml", "YAML error: did not find expected ',' or ']'", 200),
    ("yaml-syntax-in-class", {"nodes/n.yml": "classes: [c]\n", "classes/c.yml": "a: b: c\n"},
     "classes/c.yml", "YAML error: mapping values are not allowed in this context", 200),
    ("invalid-utf8", {"nodes/n.yml": b"parameters:\n  x: caf\xe9\n"},
     "nodes/n.yml", "invalid UTF-8 at byte 20 (line 2, column 9)", 200),
    ("overlong-utf8", {"nodes/n.yml": b"parameters:\n  x: \xc0\xaf\n"},
     "nodes/n.yml", "invalid UTF-8 at byte 17", 200),
    ("utf16-surrogate", {"nodes/n.yml": b"parameters:\n  x: \xed\xa0\x80\n"},
     "nodes/n.yml", "invalid UTF-8 at byte 17", 200),
    ("float-key", {"nodes/n.yml": "parameters:\n  1.5: x\n"},
     "nodes/n.yml", 'cannot use Real("1.5") as hash key', 200),
    ("list-key", {"nodes/n.yml": "parameters:\n  ? [a, b]\n  : x\n"},
     "nodes/n.yml", "as hash key", 200),
    ("map-key", {"nodes/n.yml": "parameters:\n  ? {a: 1}\n  : x\n"},
     "nodes/n.yml", "as hash key", 200),
    ("bad-int", {"nodes/n.yml": "parameters:\n  x: !!int abc\n"},
     "nodes/n.yml", "cannot convert bad value to value", 200),
    ("self-containing-alias", {"nodes/n.yml": "parameters:\n  x: &a [1, {b: *a}]\n"},
     "nodes/n.yml", "cannot convert bad value to value", 200),
    ("alias-bomb", {"nodes/n.yml": alias_bomb()},
     "nodes/n.yml", "document contains excessive aliasing", 5),
    ("doubling-aliases", {"nodes/n.yml": doubling_aliases()},
     "nodes/n.yml", "document contains excessive aliasing", 5),
    ("reference-fan-out", {"nodes/n.yml": reference_fan_out()},
     None, "answer of node 'n' too large: references expand it to more than 1000000 values (at parameters:p9:", 3),
    ("nested-100000-lists", {"nodes/n.yml": "parameters:\n  x: " + nested_flow(100_000) + "\n"},
     "nodes/n.yml", "nested deeper than 1000", 5),
    ("nested-100000-maps", {"nodes/n.yml": "parameters:\n  x: " + "{a: " * 100_000 + "1" + "}" * 100_000 + "\n"},
     "nodes/n.yml", "nested deeper than 1000", 5),
    ("nested-100000-block", {"nodes/n.yml": "- " * 100_000 + "1\n"},
     "nodes/n.yml", "nested deeper than 1000", 5),
    ("nul-byte", {"nodes/n.yml": "parameters:\n  x: a\0b\n"},
     "nodes/n.yml", "YAML error: control characters are not allowed at line 2, column 7", 200),
    ("nul-byte-in-key", {"nodes/n.yml": "parameters:\n  \0: 1\n"},
     "nodes/n.yml", "YAML error: control characters are not allowed at line 2, column 3", 200),
    ("reference-chain-100000", {"nodes/n.yml": reference_chain(100_000)},
     None, f"reference nesting deeper than {MAX_NESTING_DEPTH} levels", 3),
    ("class-inheritance-cycle",
     {"nodes/n.yml": "classes: [a]\n", "classes/a.yml": "classes: [b]\n", "classes/b.yml": "classes: [c]\n",
      "classes/c.yml": "classes: [a]\n"},
     None, "class inheritance cycle: a -> b -> c -> a", 200),
    ("class-includes-itself", {"nodes/n.yml": "classes: [a]\n", "classes/a.yml": "classes: [a]\n"},
     None, "class inheritance cycle: a -> a", 200),
    ("missing-nodes-directory", {"-nodes": None, "classes/c.yml": ""},
     "nodes", "No such file or directory", 200),
    ("missing-classes-directory", {"-classes": None, "nodes/n.yml": ""},
     "classes", "No such file or directory", 200),
    ("symbolic-link-loop", {"nodes/n.yml": "", "nodes/loop.yml": Link("loop.yml")},
     "nodes/loop.yml", "Too many levels of symbolic links", 200),
    ("symbolic-link-pair-loop", {"nodes/n.yml": "", "nodes/a.yml": Link("b.yml"), "nodes/b.yml": Link("a.yml")},
     ("nodes/a.yml", "nodes/b.yml"), "Too many levels of symbolic links", 200),
    ("link-to-directory-named-yml", {"nodes/n.yml": "", "classes/x.yml": Link("..")},
     "classes/x.yml", "Is a directory", 200),
    # A file listed by the walk and gone when it is read: a dangling link is
    # exactly what such a file looks like to the reader (the entry exists,
    # opening it fails with ENOENT), without racing a deleting thread.
    ("deleted-before-read", {"nodes/n.yml": "", "nodes/gone.yml": Link("deleted-meanwhile.yml")},
     "nodes/gone.yml", "No such file or directory", 200),
]


@pytest.mark.parametrize("entry", ENTRY_POINTS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("case_id,files,at_fault,fragment,repeats", FAILURES, ids=[c[0] for c in FAILURES])
def test_bad_input_fails_cleanly_and_leaks_nothing(tmp_path, entry, case_id, files, at_fault, fragment, repeats):
    base = build(str(tmp_path / "inventory"), files)

    def fails():
        with pytest.raises(RuntimeError) as caught:
            entry(base)
        return caught.value

    error = fails()
    assert type(error) is RuntimeError
    text = chain_text(error)
    assert fragment in text
    if at_fault is not None:
        candidates = at_fault if isinstance(at_fault, tuple) else (at_fault,)
        assert any(f"'{os.path.join(base, c)}'" in text for c in candidates), text

    assert_flat_rss(fails, repeats)

    # Still alive and still answering.
    healthy = build(str(tmp_path / "healthy"), {"nodes/n.yml": "parameters: {ok: 1}\n"})
    assert call_ext_pillar(healthy)["ok"] == 1


def test_files_vanishing_during_loads(tmp_path):
    """A real race beside the dangling link above: another process creates
    and deletes a node file over and over while loads run. Every load either
    succeeds or fails with the vanished file named; none crashes."""
    base = build(str(tmp_path / "inventory"), {"nodes/n.yml": ""})
    flicker = os.path.join(base, "nodes", "flicker.yml")
    churn = subprocess.Popen(["sh", "-c", f'while :; do echo "parameters: {{x: 1}}" > "{flicker}"; rm -f "{flicker}"; done'])
    try:
        time.sleep(0.1)  # let the loop start
        for _ in range(3000):  # about one load in a thousand meets the file half gone
            try:
                call_ext_pillar(base)
            except RuntimeError as error:
                assert f"'{flicker}'" in chain_text(error)
    finally:
        churn.kill()
        churn.wait()


# ---------------------------------------------------------------------------
# Odd but valid trees

def test_symbolic_link_cycle_of_directories_is_not_followed(tmp_path):
    base = build(str(tmp_path / "inventory"), {
        "nodes/n.yml": "classes: [c]\n",
        "nodes/sub/up": Link("../.."),
        "nodes/self": Link("."),
        "classes/c.yml": "parameters: {found: yes}\n",
        "classes/again": Link("."),
    })
    for entry in ENTRY_POINTS:
        pillar = entry(base)
        parameters = pillar if isinstance(pillar, dict) else pillar.parameters
        assert parameters["found"] == "yes"


def test_directory_named_like_a_node_file_is_walked_into(tmp_path):
    base = build(str(tmp_path / "inventory"), {
        "nodes/x.yml": Directory(),
        "nodes/n.yml/inner.yml": "parameters: {inner: 1}\n",
        "nodes/m.yml": "",
    })
    assert call_ext_pillar(base, "inner")["inner"] == 1
    assert call_ext_pillar(base, "m")["__layrix__"]["nodename"] == "m"
    for node in ("x", "n"):
        for entry in ENTRY_POINTS:
            with pytest.raises(RuntimeError) as raised:
                entry(base, node)
            assert str(raised.value) == f"node '{node}' not found"


def test_empty_files_are_empty_definitions(tmp_path):
    base = build(str(tmp_path / "inventory"), {
        "nodes/n.yml": "",
        "nodes/comments.yml": "# nothing here\n\n",
        "classes/c.yml": "",
    })
    pillar = call_ext_pillar(base)
    assert list(pillar) == ["_layrix_", "__layrix__"]
    assert pillar["__layrix__"]["environment"] == "base"
    assert call_load(base, "comments").classes == []


def test_nul_escaped_in_a_quoted_string_is_kept(tmp_path):
    base = build(str(tmp_path / "inventory"), {"nodes/n.yml": 'parameters:\n  x: "a\\0b"\n  "k\\0": 1\n'})
    pillar = call_ext_pillar(base)
    assert pillar["x"] == "a\x00b"
    assert pillar["k\x00"] == 1


def test_large_inventory_file_loads(tmp_path):
    """A 50 MB node file: a million parameters of 50 bytes each."""
    value = "v" * 40
    text = "parameters:\n" + "".join(f"  p{i:07d}: {value}\n" for i in range(1_000_000))
    assert len(text) >= 50_000_000
    base = build(str(tmp_path / "inventory"), {"nodes/n.yml": text})
    pillar = call_ext_pillar(base)
    assert len(pillar) == 1_000_002
    assert pillar["p0999999"] == value
    del pillar
    assert call_load(base).parameters["p0000000"] == value


def test_many_small_aliases_load(tmp_path):
    """Anchored defaults repeated for every entry, as hand-written files do."""
    text = "parameters:\n  defaults: &d {user: root, mode: '0644', tags: [a, b]}\n  files:\n"
    text += "".join(f"    f{i}: *d\n" for i in range(5000))
    base = build(str(tmp_path / "inventory"), {"nodes/n.yml": text})
    files = call_ext_pillar(base)["files"]
    assert len(files) == 5000
    assert files["f4999"] == {"user": "root", "mode": "0644", "tags": ["a", "b"]}
    files["f0"]["tags"].append("c")  # every alias is a Python object of its own
    assert files["f1"]["tags"] == ["a", "b"]


def test_wide_node_of_references_loads(tmp_path):
    """200,000 keys, each a reference: one value replaces one, nothing grows."""
    text = "parameters:\n  s: text\n" + "".join(f"  k{i}: ${{s}}\n" for i in range(200_000))
    base = build(str(tmp_path / "inventory"), {"nodes/n.yml": text})
    for entry in ENTRY_POINTS:
        result = entry(base)
        params = result if isinstance(result, dict) else result.parameters
        assert params["k199999"] == "text"


def test_large_inventory_file_with_an_error_at_its_end(tmp_path):
    text = "parameters:\n" + "".join(f"  p{i:07d}: {'v' * 40}\n" for i in range(1_000_000)) + "  bad: [\n"
    base = build(str(tmp_path / "inventory"), {"nodes/n.yml": text})
    for entry in ENTRY_POINTS:
        with pytest.raises(RuntimeError) as caught:
            entry(base)
        assert os.path.join(base, "nodes/n.yml") in chain_text(caught.value)
        assert "line 1000003" in chain_text(caught.value)


# ---------------------------------------------------------------------------
# Special files where a definition is expected

def test_fifo_named_like_a_node_file_does_not_block(tmp_path):
    base = build(str(tmp_path / "inventory"), {"nodes/n.yml": ""})
    os.mkfifo(os.path.join(base, "nodes", "pipe.yml"))
    result = run_isolated(f"import tessellon; tessellon.ext_pillar('n', inventory_base_uri={base!r})", timeout=30)
    assert result.returncode == 1, result.stderr
    assert "RuntimeError" in result.stderr
    assert os.path.join(base, "nodes/pipe.yml") in result.stderr


def test_socket_named_like_a_class_file_fails(tmp_path):
    base = build(str(tmp_path / "inventory"), {"nodes/n.yml": ""})
    path = os.path.join(base, "classes", "s.yml")
    server = socket.socket(socket.AF_UNIX)
    try:
        server.bind(path)
        with pytest.raises(RuntimeError) as caught:
            call_ext_pillar(base)
        assert path in chain_text(caught.value)
    finally:
        server.close()


@pytest.mark.parametrize("device", ["/dev/zero", "/dev/urandom"])
def test_link_to_an_endless_device_fails(tmp_path, device):
    base = build(str(tmp_path / "inventory"), {"nodes/n.yml": "", "nodes/endless.yml": Link(device)})
    result = run_isolated(f"import tessellon; tessellon.ext_pillar('n', inventory_base_uri={base!r})", timeout=60)
    assert result.returncode == 1, result.stderr
    assert os.path.join(base, "nodes/endless.yml") in result.stderr


def run_isolated(code, timeout):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout, env=env)


# ---------------------------------------------------------------------------
# The deepest accepted inputs, on a thread with a 2 MB stack (16 MB against
# the sanitizer build, whose instrumented frames are several times larger)

SMALL_STACK = (16 if os.environ.get("TESSELLON_SANITIZED") else 2) * 1024 * 1024


def on_small_stack(body):
    outcome = {}

    def run():
        try:
            outcome["value"] = body()
        except BaseException as e:  # handed to the test thread
            outcome["error"] = e

    previous = threading.stack_size(SMALL_STACK)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def depth_of(value):
    depth = 0
    while isinstance(value, (list, dict)) and value:
        value = value[0] if isinstance(value, list) else next(iter(value.values()))
        depth += 1
    return depth


# The node document's mapping and its `parameters` mapping are two levels.
DEEPEST_ACCEPTED = [
    ("yaml-depth", "parameters:\n  x: " + nested_flow(YAML_MAX_DEPTH - 2) + "\n",
     lambda p: depth_of(p["x"]) == YAML_MAX_DEPTH - 2),
    ("reference-chain", reference_chain(MAX_NESTING_DEPTH - 1),
     lambda p: p["a0"] == "end"),
    ("deep-trees-through-references", deep_trees(3, YAML_MAX_DEPTH - 2),
     lambda p: depth_of(p["t0"]) == 3 * (YAML_MAX_DEPTH - 2)),
    ("nested-reference-path", f"parameters:\n  k: k\n  q: '{nested_reference(MAX_REFERENCE_NESTING)}'\n",
     lambda p: p["q"] == "k"),
]

ONE_BEYOND = [
    ("yaml-depth", "parameters:\n  x: " + nested_flow(YAML_MAX_DEPTH - 1) + "\n",
     f"nested deeper than {YAML_MAX_DEPTH}"),
    ("reference-chain", reference_chain(MAX_NESTING_DEPTH),
     f"reference nesting deeper than {MAX_NESTING_DEPTH} levels at a{MAX_NESTING_DEPTH - 1}"),
    ("deep-trees-through-references", deep_trees(4, YAML_MAX_DEPTH - 2),
     f"reference nesting deeper than {MAX_NESTING_DEPTH} levels at t3"),
]


@pytest.mark.parametrize("case_id,text,check", DEEPEST_ACCEPTED, ids=[c[0] for c in DEEPEST_ACCEPTED])
def test_deepest_accepted_input_works_on_a_small_stack(tmp_path, case_id, text, check):
    base = build(str(tmp_path / "inventory"), {"nodes/n.yml": text})
    assert check(on_small_stack(lambda: call_ext_pillar(base)))
    # A Node object serves only the thread that made it: read it there.
    assert check(on_small_stack(lambda: call_load(base).parameters))


@pytest.mark.parametrize("case_id,text,fragment", ONE_BEYOND, ids=[c[0] for c in ONE_BEYOND])
def test_one_beyond_the_bound_fails_on_a_small_stack(tmp_path, case_id, text, fragment):
    base = build(str(tmp_path / "inventory"), {"nodes/n.yml": text})
    with pytest.raises(RuntimeError) as caught:
        on_small_stack(lambda: call_ext_pillar(base))
    assert fragment in chain_text(caught.value)


def test_nested_reference_beyond_the_bound_stays_text(tmp_path):
    """One nesting level more than a path may hold is kept as literal text
    of the enclosing segment, so the lookup names a key that is not there."""
    text = f"parameters:\n  k: k\n  q: '{nested_reference(MAX_REFERENCE_NESTING + 1)}'\n"
    base = build(str(tmp_path / "inventory"), {"nodes/n.yml": text})
    with pytest.raises(RuntimeError) as caught:
        on_small_stack(lambda: call_ext_pillar(base))
    assert "reference not found" in chain_text(caught.value)
