"""Answers, errors and log records do not depend on the thread count: for
generated inventories with references, queries, class mappings and failing
nodes, every call with 1, 2 and 8 threads gives the same answer or the same
exception (text, notes, cause), and the same log records in the same order."""

import logging
import random

import pytest
import tessellon
from inventory_fixture import make_inventory  # noqa: F401 (a fixture)

THREAD_COUNTS = (1, 2, 8)
MAPPINGS = ["* common", r"/^web(\d+)/ role.web", "db* role.db"]


def generated(seed, nodes=40, classes=30):
    rng = random.Random(seed)
    files = {
        "classes/common.yml": "parameters:\n  site: s1\n  motd: welcome to ${site}\n",
        "classes/role/web.yml": "classes: [.base]\nparameters:\n  port: 80\n",
        "classes/role/db.yml": "parameters:\n  port: 5432\n",
        "classes/role/base.yml": "applications: [ssh]\n",
    }
    for c in range(classes):
        includes = [f"c{d}" for d in rng.sample(range(c), min(c, rng.randint(0, 2)))]
        lines = [f"classes: [{', '.join(includes)}]", "parameters:", f"  v{c}: {c}"]
        if c and rng.random() < 0.5:
            lines.append(f"  r{c}: ${{v{rng.randrange(c)}}}-x")
        lines.append(f"applications: [app{c % 5}]")
        files[f"classes/c{c}.yml"] = "\n".join(lines) + "\n"
    for n in range(nodes):
        name = rng.choice(["web", "db", "cache"]) + f"{n}"
        chosen = [f"c{c}" for c in rng.sample(range(classes), 3)]
        body = [f"classes: [{', '.join(chosen)}]", "parameters:", f"  ip: 10.0.{seed}.{n}"]
        fate = rng.random()
        if fate < 0.08:
            body[0] = f"classes: [{', '.join(chosen + ['missing'])}]"
        elif fate < 0.14:
            body.append("  broken: ${nowhere:at_all}")
        elif fate < 0.3:
            body.append("  peers: $[ exports:ip ]")
        body += ["exports:", "  ip: ${ip}", f"environment: {rng.choice(['base', 'prod'])}"]
        files[f"nodes/{name}.yml"] = "\n".join(body) + "\n"
    return files


class Recorder(logging.Handler):
    def __init__(self):
        super().__init__(level=1)
        self.records = []

    def emit(self, record):
        self.records.append((record.name, record.levelno, record.getMessage(), getattr(record, "fields", None)))


def outcome(call):
    try:
        return ("answer", call())
    except Exception as e:  # every exception is part of the answer
        cause = e.__cause__
        return ("raised", type(e).__name__, str(e), getattr(e, "__notes__", None), repr(cause))


def every_call(base, names, threads, settings):
    calls = [("top", None, lambda: tessellon.top(None, inventory_base_uri=base, threads=threads, **settings))]
    for name in names:
        calls.append(("pillar", name, lambda n=name: tessellon.ext_pillar(
            n, inventory_base_uri=base, threads=threads, **settings)))
    return [(kind, name, outcome(call)) for kind, name, call in calls]


@pytest.fixture(params=[False, True], ids=["merges-on-one-thread", "merges-across-threads"])
def merges_across_threads(request):
    tessellon._merges_across_threads(request.param)
    yield
    tessellon._merges_across_threads(True)


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("settings", [
    {"class_mappings": MAPPINGS},
    {"class_mappings": MAPPINGS, "skip_failed_nodes": True},
    {"class_mappings": MAPPINGS, "skip_failed_nodes": True, "skip_failed_query_renders": True},
    {"class_mappings": MAPPINGS, "ignore_class_notfound": True, "cache": True},
], ids=["plain", "skip-nodes", "skip-both", "ignore-missing-cached"])
def test_every_thread_count_gives_the_same_answers_errors_and_log(make_inventory, merges_across_threads, seed,
                                                                 settings):
    base = make_inventory(generated(seed))
    names = tessellon.load(inventory_base_uri=base).node_names()
    logger = logging.getLogger("tessellon")
    recorder = Recorder()
    logger.addHandler(recorder)
    old_level = logger.level
    logger.setLevel(logging.DEBUG)
    seen = {}
    try:
        for threads in THREAD_COUNTS:
            tessellon.cache_clear()
            recorder.records.clear()
            answers = every_call(base, names, threads, settings)
            seen[threads] = (answers, list(recorder.records))
    finally:
        logger.removeHandler(recorder)
        logger.setLevel(old_level)
    answers, records = seen[1]
    assert any(a[2][0] == "raised" for a in answers) or settings.get("ignore_class_notfound")
    assert records
    for threads in THREAD_COUNTS[1:]:
        assert seen[threads][0] == answers, f"answers with {threads} threads"
        assert seen[threads][1] == records, f"log records with {threads} threads"


def test_load_with_the_default_thread_count_equals_one_thread(make_inventory):
    base = make_inventory(generated(4))
    before = tessellon.default_threads()
    try:
        tessellon.default_threads(1)
        one = tessellon.load(inventory_base_uri=base)
        tessellon.default_threads(8)
        eight = tessellon.load(inventory_base_uri=base)
    finally:
        tessellon.default_threads(before)
    assert one.node_names() == eight.node_names()
    for name in one.node_names():
        a, b = outcome(lambda: one.merge_node(name).parameters), outcome(lambda: eight.merge_node(name).parameters)
        assert a == b


@pytest.mark.parametrize("given, error, text", [
    (-1, ValueError, "threads must be a non-negative int, not -1"),
    (True, TypeError, "threads must be a non-negative int, not 'bool'"),
    ("2", TypeError, "threads must be a non-negative int, not 'str'"),
])
def test_a_wrong_thread_count_is_refused(make_inventory, given, error, text):
    base = make_inventory({"nodes/a.yml": "parameters: {}\n"})
    with pytest.raises(error) as raised:
        tessellon.ext_pillar("a", inventory_base_uri=base, threads=given)
    assert str(raised.value) == text
    with pytest.raises(error) as raised:
        tessellon.default_threads(given)
    assert str(raised.value) == text.replace("threads", "n", 1)
