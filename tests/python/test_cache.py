"""The opt-in cache of ext_pillar and top (`cache=True` through **kwargs).

The differential test drives a small inventory through random edits and
checks that every cached call, in both validation modes, answers exactly as
a call that reads afresh at that moment (the same dict, or the same
exception type and text). The other tests pin down what the random walk
may miss: the re-read of files stamped close to their reading, watching
through directory moves, the fallback from watch to stat, a process forked
after the watches were made, the arguments and the module functions.
"""

import os
import random
import shutil
import textwrap
import time

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401

MODES = ("stat", "watch")


@pytest.fixture(autouse=True)
def empty_cache():
    tessellon.cache_clear()
    tessellon._cache_watch_limit(None)
    yield
    tessellon.cache_clear()
    tessellon._cache_watch_limit(None)


def outcome(call):
    try:
        return ("ok", call())
    except Exception as e:  # the exact type and text are compared
        return (type(e).__name__, str(e))


# ---------------------------------------------------------------------------
# The random inventory


class RandomInventory:
    """A directory tree of a few classes and nodes that edits itself."""

    CLASS_NAMES = ["base", "web", "db", "app.front", "app.back"]

    def __init__(self, root, rng):
        self.root = str(root)
        self.rng = rng
        self.counter = 0
        os.makedirs(os.path.join(self.root, "nodes"))
        os.makedirs(os.path.join(self.root, "classes", "app"))
        for name in self.CLASS_NAMES:
            self.write(self.class_path(name), self.class_text(name))
        for i in range(6):
            self.write(self.node_path(f"n{i}"), self.node_text(f"n{i}"))

    # paths and texts

    def class_path(self, name):
        return os.path.join(self.root, "classes", *name.split(".")) + ".yml"

    def node_path(self, name, sub=""):
        return os.path.join(self.root, "nodes", sub, name + ".yml")

    def value(self):
        self.counter += 1
        return self.counter

    def class_text(self, name):
        return textwrap.dedent(
            f"""\
            classes: {[c for c in self.rng.sample(self.CLASS_NAMES, 2) if c < name]}
            parameters:
              {name.replace('.', '_')}: {self.value()}
              shared: from {name}
              ref: ${{shared}}
            """
        )

    def node_text(self, name):
        classes = self.rng.sample(self.CLASS_NAMES, self.rng.randint(0, 3))
        lines = [f"classes: {classes}", "applications: [a1, a2]"]
        if self.rng.random() < 0.5:
            lines.append(f"environment: {self.rng.choice(['base', 'prod'])}")
        lines += ["parameters:", f"  own: {self.value()}"]
        if self.rng.random() < 0.4:
            lines.append("  peers: $[exports:ip]")
        lines += ["exports:", f"  ip: 10.0.0.{self.value() % 250}"]
        return "\n".join(lines) + "\n"

    def write(self, path, text):
        if os.path.isdir(path):
            shutil.rmtree(path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def definition_files(self):
        found = []
        for top, _dirs, files in os.walk(self.root):
            found += [os.path.join(top, f) for f in files if f.endswith(".yml")]
        return sorted(found)

    def node_names(self):
        names = []
        for path in self.definition_files():
            if os.sep + "nodes" + os.sep in path:
                names.append(os.path.basename(path)[: -len(".yml")])
        return names

    # edits

    def edit(self):
        files = self.definition_files()
        kind = self.rng.choice(
            [
                "value",
                "value",
                "add_node",
                "remove",
                "add_class",
                "rename",
                "classes",
                "yaml_error",
                "dir_for_file",
                "same_size_mtime_back",
                "touch",
                "exports",
            ]
        )
        if not files:
            kind = "add_node"
        path = self.rng.choice(files) if files else None
        if kind == "value":
            with open(path) as f:
                text = f.read()
            self.write(path, text + f"extra{self.value()}: 1\n" if "parameters" not in text else
                       text.replace("parameters:\n", f"parameters:\n  changed: {self.value()}\n", 1))
        elif kind == "add_node":
            name = f"n{self.value()}"
            sub = self.rng.choice(["", "", "group"])
            self.write(self.node_path(name, sub), self.node_text(name))
        elif kind == "remove":
            os.remove(path)
        elif kind == "add_class":
            name = self.rng.choice(self.CLASS_NAMES)
            self.write(self.class_path(name), self.class_text(name))
        elif kind == "rename":
            directory = os.path.dirname(path)
            os.rename(path, os.path.join(directory, f"r{self.value()}.yml"))
        elif kind == "classes":
            if os.sep + "nodes" + os.sep in path:
                self.write(path, self.node_text(os.path.basename(path)[:-4]))
            else:
                self.write(path, self.class_text(self.rng.choice(self.CLASS_NAMES)))
        elif kind == "yaml_error":
            with open(path) as f:
                good = f.read()
            self.write(path, good + "parameters: [unclosed\n")
            return ("fix_later", path, good)
        elif kind == "dir_for_file":
            os.remove(path)
            os.makedirs(path)
            if os.sep + "nodes" + os.sep in path:
                name = f"n{self.value()}"
                self.write(os.path.join(path, name + ".yml"), self.node_text(name))
        elif kind == "same_size_mtime_back":
            stat = os.stat(path)
            with open(path) as f:
                text = f.read()
            digits = [i for i, ch in enumerate(text) if ch.isdigit()]
            if digits:
                i = self.rng.choice(digits)
                text = text[:i] + str((int(text[i]) + 1) % 10) + text[i + 1 :]
            self.write(path, text)
            os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))
        elif kind == "touch":
            os.utime(path)
        elif kind == "exports":
            if os.sep + "nodes" + os.sep in path:
                with open(path) as f:
                    text = f.read()
                self.write(path, text.replace("ip: 10.0.0.", f"ip: 10.1.{self.value() % 250}.", 1))
        return None

    def fix(self, pending):
        _, path, good = pending
        self.write(path, good)


def differential_run(seed, steps, tmp_path):
    rng = random.Random(seed)
    inventory = RandomInventory(tmp_path / f"inventory{seed}", rng)
    base = inventory.root
    pending = []
    for step in range(steps):
        if pending and rng.random() < 0.3:
            inventory.fix(pending.pop())
        if rng.random() < 0.45:
            made = inventory.edit()
            if made:
                pending.append(made)
            continue
        names = inventory.node_names() + ["absent"]
        minion = rng.choice(names)
        calls = [
            ("ext_pillar", minion, lambda **kw: tessellon.ext_pillar(minion, inventory_base_uri=base, **kw)),
            ("top", minion, lambda **kw: tessellon.top(minion_id=minion, inventory_base_uri=base, **kw)),
            ("top", None, lambda **kw: tessellon.top(inventory_base_uri=base, **kw)),
        ]
        function, who, call = rng.choice(calls)
        expected = outcome(call)
        for mode in MODES:
            got = outcome(lambda: call(cache=True, cache_validation=mode))
            assert got == expected, (
                f"seed {seed}, step {step}: {function}({who!r}) with cache_validation={mode!r} "
                f"answered {got!r}, reading afresh gives {expected!r}"
            )


@pytest.mark.parametrize("seed", [1, 2, 3, 4, 5, 6])
def test_cached_calls_answer_as_fresh_calls_through_random_edits(seed, tmp_path):
    differential_run(seed, 400, tmp_path)


# ---------------------------------------------------------------------------
# What the random walk may miss


def test_a_same_size_edit_within_the_stamp_tick_is_seen_by_comparing_bytes(make_inventory):
    base = make_inventory({"nodes/n.yml": "parameters:\n  v: 1\n"})
    path = os.path.join(base, "nodes", "n.yml")
    assert tessellon.ext_pillar("n", inventory_base_uri=base, cache=True)["v"] == 1
    stat = os.stat(path)
    with open(path, "w") as f:
        f.write("parameters:\n  v: 2\n")
    # Size, inode and mtime as before: only the change time and the bytes tell.
    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))
    assert tessellon.ext_pillar("n", inventory_base_uri=base, cache=True)["v"] == 2


def test_a_file_stamped_long_before_its_reading_is_not_read_again(make_inventory):
    base = make_inventory({"nodes/n.yml": "parameters:\n  v: 1\n", "classes/c.yml": "parameters: {}\n"})
    # ctime cannot be set back; wait until both stamps lie two seconds behind.
    time.sleep(2.1)
    tessellon.ext_pillar("n", inventory_base_uri=base, cache=True)
    tessellon.ext_pillar("n", inventory_base_uri=base, cache=True)
    info = tessellon.cache_info()
    assert (info["hits"], info["misses"], info["files_reread"]) == (1, 1, 0)


def test_a_recently_stamped_file_is_compared_but_not_parsed_again_when_unchanged(make_inventory):
    base = make_inventory({"nodes/n.yml": "parameters:\n  v: 1\n"})
    for _ in range(3):
        assert tessellon.ext_pillar("n", inventory_base_uri=base, cache=True)["v"] == 1
    info = tessellon.cache_info()
    assert (info["hits"], info["misses"], info["files_reread"]) == (2, 1, 0)


def test_only_changed_files_are_parsed_again(make_inventory):
    files = {f"nodes/n{i}.yml": f"parameters:\n  v: {i}\n" for i in range(5)}
    base = make_inventory(files)
    tessellon.ext_pillar("n0", inventory_base_uri=base, cache=True)
    with open(os.path.join(base, "nodes", "n3.yml"), "w") as f:
        f.write("parameters:\n  v: 33\n")
    assert tessellon.ext_pillar("n3", inventory_base_uri=base, cache=True)["v"] == 33
    info = tessellon.cache_info()
    assert (info["misses"], info["files_reread"], info["files"]) == (2, 1, 5)


def overflow_queue(path, other):
    # Alternate two files so that the kernel cannot fold the events together.
    with open("/proc/sys/fs/inotify/max_queued_events") as f:
        limit = int(f.read())
    for i in range(limit + 100):
        os.utime(path if i % 2 else other)


def test_watch_falls_back_to_stat_with_one_warning_when_a_watch_cannot_be_placed(make_inventory, caplog):
    base = make_inventory({"nodes/sub/n.yml": "classes: [c]\nparameters:\n  v: 1\n", "classes/c.yml": "parameters: {}\n"})
    path = os.path.join(base, "nodes", "sub", "n.yml")

    def call():
        return tessellon.ext_pillar("n", inventory_base_uri=base, cache=True, cache_validation="watch")

    tessellon._cache_watch_limit(3)  # the base, classes and nodes directories, not sub
    assert call()["v"] == 1
    with caplog.at_level("WARNING", logger="tessellon"):
        with open(path, "w") as f:
            f.write("classes: [c]\nparameters:\n  v: 2\n")
        assert call()["v"] == 2
        with open(os.path.join(base, "classes", "c.yml"), "w") as f:
            f.write("parameters:\n  w: 3\n")
        assert call()["w"] == 3
    warnings = [r.getMessage() for r in caplog.records if "falling back" in r.getMessage()]
    assert warnings == [
        f"falling back to stat validation for the inventory at '{base}': "
        f"cannot watch '{base}/nodes/sub': the per-user limit on inotify watches was reached"
    ]
    assert tessellon.cache_info()["validation"] == ["stat"]


def node(v):
    return f"classes: [c]\nparameters:\n  v: {v}\n"


# Each case: edits under the inventory `b` and a directory `o` outside it,
# with a call after each; the re-arm messages expected, in order. (`write`
# and `overflow_queue` are the helpers of this module.)
REARM_CASES = {
    "a subdirectory renamed": (
        [
            lambda b, o: rename(b, "nodes/sub", "nodes/moved"),
            lambda b, o: write(b, "nodes/moved/n.yml", node(2)),
        ],
        ["the watched directory '{b}/nodes/sub' moved"],
    ),
    "a subdirectory moved out, edited there and moved back": (
        [
            lambda b, o: os.rename(f"{b}/nodes/sub", f"{o}/sub"),
            lambda b, o: write(o, "sub/n.yml", node(2)),
            lambda b, o: os.rename(f"{o}/sub", f"{b}/nodes/sub"),
            lambda b, o: write(b, "nodes/sub/n.yml", node(3)),
        ],
        ["the watched directory '{b}/nodes/sub' moved"],
    ),
    "a directory with files moved in, edited, then renamed": (
        [
            lambda b, o: (write(o, "new/deep/m.yml", node(4)), os.rename(f"{o}/new", f"{b}/nodes/new")),
            lambda b, o: write(b, "nodes/new/deep/m.yml", node(5)),
            lambda b, o: rename(b, "nodes/new", "nodes/newer"),
            lambda b, o: write(b, "nodes/newer/deep/m.yml", node(6)),
        ],
        ["the watched directory '{b}/nodes/new' moved"],
    ),
    "the classes directory renamed away and back": (
        [
            lambda b, o: rename(b, "classes", "classes.old"),
            lambda b, o: rename(b, "classes.old", "classes"),
            lambda b, o: write(b, "classes/c.yml", "parameters:\n  w: 7\n"),
        ],
        ["the watched directory '{b}/classes' moved"],
    ),
    "the classes directory swapped for a symbolic link, then retargeted": (
        [
            lambda b, o: (rename(b, "classes", "r1"), os.symlink("r1", f"{b}/classes")),
            lambda b, o: (write(o, "r2/c.yml", "parameters:\n  w: 8\n"), os.symlink(f"{o}/r2", f"{b}/classes.new"),
                          rename(b, "classes.new", "classes")),
        ],
        ["the watched directory '{b}/classes' moved"],
    ),
    "the queue overflowed": (
        [
            lambda b, o: overflow_queue(f"{b}/nodes/sub/n.yml", f"{b}/classes/c.yml"),
            lambda b, o: write(b, "nodes/sub/n.yml", node(2)),
        ],
        ["the inotify queue overflowed"],
    ),
}


@pytest.mark.parametrize("edits, rearms", REARM_CASES.values(), ids=REARM_CASES.keys())
def test_watch_rearms_after_a_directory_move_and_keeps_watching(make_inventory, tmp_path, caplog, edits, rearms):
    # Classes not found are ignored, so that an inventory without its classes
    # directory is kept and only the watch can tell that it came back.
    base = make_inventory({"nodes/sub/n.yml": node(1), "classes/c.yml": "parameters:\n  w: 0\n"})
    outside = tmp_path / "outside"
    outside.mkdir()

    def answers(**cache):
        return {name: outcome(lambda: tessellon.ext_pillar(name, inventory_base_uri=base, ignore_class_notfound=True,
                                                           **cache))
                for name in ("n", "m")}

    def cached():
        return answers(cache=True, cache_validation="watch")

    assert cached() == answers()
    with caplog.at_level("DEBUG", logger="tessellon.cache"):
        for step, edit in enumerate(edits):
            edit(base, str(outside))
            assert cached() == answers(), f"after edit {step}"
            assert tessellon.cache_info()["validation"] == ["watch"], f"after edit {step}"
    messages = [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "tessellon.cache"]
    assert messages == [
        ("DEBUG", f"re-arming the watches of the inventory at '{base}': " + reason.format(b=base)) for reason in rearms
    ]


def test_a_child_forked_after_the_watches_were_made_reads_its_own_queue(make_inventory):
    base = make_inventory({"nodes/n.yml": "parameters:\n  v: 1\n"})
    path = os.path.join(base, "nodes", "n.yml")

    def value():
        return tessellon.ext_pillar("n", inventory_base_uri=base, cache=True, cache_validation="watch")["v"]

    assert value() == 1
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: sees the edit, and leaves the parent's queue alone
        try:
            with open(path, "w") as f:
                f.write("parameters:\n  v: 2\n")
            answers = [value(), value()]
            os.write(write_end, repr(answers).encode())
        finally:
            os._exit(0)
    os.close(write_end)
    _, status = os.waitpid(pid, 0)
    child = os.read(read_end, 100).decode()
    os.close(read_end)
    assert status == 0
    assert child == "[2, 2]"
    # The parent's queue still holds the child's write.
    assert value() == 2


def test_a_failing_file_is_read_again_and_raises_as_a_fresh_call(make_inventory):
    base = make_inventory({"nodes/n.yml": "parameters:\n  v: [\n"})
    for mode in MODES:
        fresh = outcome(lambda: tessellon.ext_pillar("n", inventory_base_uri=base))
        assert fresh[0] == "RuntimeError"
        for _ in range(2):
            assert outcome(lambda: tessellon.ext_pillar("n", inventory_base_uri=base, cache=True,
                                                         cache_validation=mode)) == fresh
    with open(os.path.join(base, "nodes", "n.yml"), "w") as f:
        f.write("parameters:\n  v: 1\n")
    for mode in MODES:
        assert tessellon.ext_pillar("n", inventory_base_uri=base, cache=True, cache_validation=mode)["v"] == 1


def test_a_cached_answer_is_a_new_object_every_call(make_inventory):
    base = make_inventory({"nodes/n.yml": "parameters:\n  v: {deep: [1]}\n"})
    first = tessellon.ext_pillar("n", inventory_base_uri=base, cache=True)
    first["v"]["deep"].append(2)
    first["__layrix__"]["nodename"] = "changed"
    second = tessellon.ext_pillar("n", inventory_base_uri=base, cache=True)
    assert second["v"] == {"deep": [1]} and second["__layrix__"]["nodename"] == "n"
    tops = [tessellon.top(inventory_base_uri=base, cache=True) for _ in range(2)]
    tops[0]["base"]["n"].append("x")
    assert tops[1] == {"base": {"n": []}}


def test_answers_are_kept_apart_by_every_setting(make_inventory):
    base = make_inventory(
        {
            "nodes/n.yml": "classes: [missing]\nparameters:\n  v: 1\n",
            "nodes/sub/m.yml": "environment: prod\nparameters:\n  v: 2\n",
        }
    )
    variants = [
        {},
        {"ignore_class_notfound": True},
        {"ignore_class_notfound": True, "class_mappings": ["* extra"]},
        {"ignore_class_notfound": True, "compose_node_name": True},
        {"ignore_class_notfound": True, "default_environment": "dev"},
        {"ignore_class_notfound": True, "allow_adapter_env_override": True, "pillarenv": "x"},
    ]
    for minion in ("n", "m", "sub.m"):
        for kw in variants:
            fresh = outcome(lambda: tessellon.ext_pillar(minion, inventory_base_uri=base, **kw))
            assert outcome(lambda: tessellon.ext_pillar(minion, inventory_base_uri=base, cache=True, **kw)) == fresh
    assert tessellon.cache_info()["inventories"] == 4  # the least recently used were dropped


def test_the_single_file_storage_is_cached_too(tmp_path, monkeypatch):
    # The single-file storage always reads /etc/layrix/inventory.yml; without
    # it the cached call must fail exactly as the fresh one.
    fresh = outcome(lambda: tessellon.ext_pillar("n", storage_type="yaml_file"))
    assert outcome(lambda: tessellon.ext_pillar("n", storage_type="yaml_file", cache=True)) == fresh


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        ({"cache": 1}, TypeError, "argument 'cache': 'int' object cannot be converted to 'bool'"),
        ({"cache": None}, TypeError, "argument 'cache': 'NoneType' object cannot be converted to 'bool'"),
        ({"cache_validation": "inotify"}, ValueError, "cache_validation must be 'stat' or 'watch', not 'inotify'"),
        ({"cache": False, "cache_validation": "STAT"}, ValueError,
         "cache_validation must be 'stat' or 'watch', not 'STAT'"),
    ],
)
def test_cache_arguments_are_checked(make_inventory, kwargs, error, text):
    base = make_inventory({"nodes/n.yml": "parameters: {}\n"})
    for call in (lambda: tessellon.ext_pillar("n", inventory_base_uri=base, **kwargs),
                 lambda: tessellon.top(inventory_base_uri=base, **kwargs)):
        with pytest.raises(error) as raised:
            call()
        assert str(raised.value) == text


def test_cache_functions_stay_outside_all_and_cache_off_keeps_nothing(make_inventory):
    assert tessellon.__all__ == ["Inventory", "Node", "ext_pillar", "top", "load"]
    base = make_inventory({"nodes/n.yml": "parameters: {}\n"})
    tessellon.ext_pillar("n", inventory_base_uri=base)
    tessellon.ext_pillar("n", inventory_base_uri=base, cache=False)
    assert tessellon.cache_info() == {
        "inventories": 0, "files": 0, "merged_nodes": 0, "merged_bytes": 0, "budget": tessellon.cache_budget(),
        "hits": 0, "misses": 0, "files_reread": 0, "validation": [], "sources": [],
    }
    tessellon.ext_pillar("n", inventory_base_uri=base, cache=True, cache_validation="watch")
    info = tessellon.cache_info()
    assert (info["inventories"], info["files"], info["merged_nodes"], info["validation"]) == (1, 1, 1, ["watch"])
    tessellon.cache_clear()
    assert tessellon.cache_info()["inventories"] == 0


# ---------------------------------------------------------------------------
# Whole reloads: what they read again


RELOAD_FILES = {
    "classes/base.yml": "parameters:\n  b: 1\n  who: ${_layrix_:name:short}\n",
    # Two files give the class "app": the later one in walk order wins, the
    # other is read all the same.
    "classes/app.yml": "classes: [base]\nparameters:\n  a: flat\n",
    "classes/app/init.yml": "classes: [base]\nparameters:\n  a: nested\n",
    "nodes/n0.yml": "classes: [app]\nparameters:\n  v: 0\nexports:\n  ip: 10.0.0.1\n",
    "nodes/sub/n1.yml": "classes: [base]\nparameters:\n  v: 1\n  peers: $[exports:ip]\n",
    "nodes/n2.yml": "environment: prod\napplications: [web]\nparameters:\n  v: 2\n",
}


def files_read(caplog):
    """The definition files read since the last caplog.clear(), relative to the base."""
    return sorted(
        r.getMessage().split(" path=", 1)[1]
        for r in caplog.records
        if r.name == "tessellon.storage.file_system.repository" and r.getMessage().startswith("loading ")
    )


def every_answer(base, **kwargs):
    nodes = ["n0", "n1", "n2", "n3", "n9", "absent"]
    answers = [outcome(lambda: tessellon.ext_pillar(n, inventory_base_uri=base, **kwargs)) for n in nodes]
    return answers + [outcome(lambda: tessellon.top(inventory_base_uri=base, **kwargs))]


def rename(base, old, new):
    os.rename(os.path.join(base, old), os.path.join(base, new))


def write(base, relative, text):
    path = os.path.join(base, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


@pytest.mark.parametrize(
    "edit, read_again",
    [
        (lambda b: write(b, "nodes/n3.yml", "classes: [app]\nparameters:\n  v: 3\n"), ["nodes/n3.yml"]),
        (lambda b: os.remove(os.path.join(b, "nodes/n2.yml")), []),
        (lambda b: rename(b, "nodes/n2.yml", "nodes/n9.yml"), ["nodes/n9.yml"]),
        (lambda b: os.remove(os.path.join(b, "classes/app.yml")), []),
        (lambda b: write(b, "classes/extra.yml", "parameters:\n  e: 1\n"), ["classes/extra.yml"]),
        (lambda b: (write(b, "nodes/n3.yml", "parameters:\n  v: 3\n"),
                    write(b, "nodes/n0.yml", "classes: [app]\nparameters:\n  v: 10\n")),
         ["nodes/n0.yml", "nodes/n3.yml"]),
    ],
    ids=["add-node", "remove-node", "rename-node", "remove-shadowed-class", "add-class", "add-and-change"],
)
@pytest.mark.parametrize("mode", MODES)
def test_a_whole_reload_reads_only_new_and_changed_files(make_inventory, caplog, edit, read_again, mode):
    caplog.set_level("DEBUG", logger="tessellon")
    base = make_inventory(RELOAD_FILES)
    cached = {"cache": True, "cache_validation": mode}
    first = every_answer(base, **cached)
    assert first == every_answer(base)
    edit(base)
    caplog.clear()
    tessellon.top(inventory_base_uri=base, **cached)  # the reload
    assert files_read(caplog) == [os.path.join(base, f) for f in read_again]
    info = tessellon.cache_info()
    assert (info["misses"], info["files_reread"]) == (2, len(read_again))
    assert every_answer(base, **cached) == every_answer(base)


@pytest.mark.parametrize(
    "break_it, failed_reads, repeat_reads",
    [
        # Changed in place: the stale file is read again and fails.
        (lambda b: write(b, "nodes/n0.yml", "parameters: [unclosed\n"), ["nodes/n0.yml"], ["nodes/n0.yml"]),
        # A new class is read before the failing node: it is not read again.
        (lambda b: (write(b, "classes/extra.yml", "parameters:\n  e: 1\n"),
                    write(b, "nodes/n0.yml", "parameters: [unclosed\n")),
         ["classes/extra.yml", "nodes/n0.yml"], ["nodes/n0.yml"]),
        # Every file read well, a second node named n0: nothing to read again.
        (lambda b: write(b, "nodes/sub/n0.yml", "parameters: {}\n"), ["nodes/sub/n0.yml"], []),
    ],
    ids=["in-place", "new-class-first", "duplicate-node"],
)
def test_after_a_failed_reload_only_what_failed_is_read_again(
    make_inventory, caplog, break_it, failed_reads, repeat_reads
):
    caplog.set_level("DEBUG", logger="tessellon")
    base = make_inventory(RELOAD_FILES)
    assert every_answer(base, cache=True) == every_answer(base)

    def reload():
        caplog.clear()
        answer = outcome(lambda: tessellon.top(inventory_base_uri=base, cache=True))
        return answer, files_read(caplog)

    def paths(relatives):
        return [os.path.join(base, f) for f in relatives]

    break_it(base)
    failed, read = reload()
    assert failed[0] != "ok" and failed == outcome(lambda: tessellon.top(inventory_base_uri=base))
    assert read == paths(failed_reads)
    assert reload() == (failed, paths(repeat_reads))
    write(base, "nodes/n0.yml", "classes: [app]\nparameters:\n  v: 10\n")
    if os.path.exists(os.path.join(base, "nodes/sub/n0.yml")):
        os.remove(os.path.join(base, "nodes/sub/n0.yml"))
    assert reload()[1] == paths(["nodes/n0.yml"])
    assert every_answer(base, cache=True) == every_answer(base)
    assert tessellon.cache_info()["files_reread"] == len(failed_reads) + len(repeat_reads) + 1


def test_refused_class_mappings_keep_what_the_load_read(make_inventory, caplog):
    caplog.set_level("DEBUG", logger="tessellon")
    base = make_inventory(RELOAD_FILES)
    mapped = {"inventory_base_uri": base, "class_mappings": ["* app", "/unclosed web"]}
    fresh = outcome(lambda: tessellon.ext_pillar("n1", **mapped))
    assert fresh[0] == "ValueError"
    assert outcome(lambda: tessellon.ext_pillar("n1", cache=True, **mapped)) == fresh
    caplog.clear()
    assert outcome(lambda: tessellon.ext_pillar("n1", cache=True, **mapped)) == fresh
    assert files_read(caplog) == []
    assert tessellon.cache_info()["files"] == len(RELOAD_FILES)
