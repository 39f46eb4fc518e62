"""Several Python threads calling at once, with the cache on and off, while
a class file changes under them: every answer is one that a sequential,
uncached call gives for the files as they were before or after the change,
and the log records of each call reach `logging` whole, on the calling
thread, in the order a call alone gives them."""

import logging
import os
import textwrap
import threading

import pytest
import tessellon
from inventory_fixture import make_inventory  # noqa: F401 (a fixture)

NODES = [f"n{i}" for i in range(6)]


def files(version):
    out = {
        "classes/common.yml": f"""
            parameters:
              version: {version}
              motd: release ${{version}} on ${{_layrix_:name:short}}
            exports:
              ip: ${{ip}}
        """,
        "classes/web.yml": """
            classes: [common]
            applications: [nginx]
            parameters:
              port: 80
        """,
    }
    for i, name in enumerate(NODES):
        query = "  peers: $[ exports:ip ]\n" if i % 3 == 0 else ""
        out[f"nodes/{name}.yml"] = f"classes: [web]\nparameters:\n  ip: 10.0.0.{i}\n{query}"
    return out


def write_atomically(path, text):
    temporary = path + ".new"
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, path)


@pytest.mark.parametrize("cache", [{}, {"cache": True}, {"cache": True, "cache_validation": "watch"}],
                         ids=["uncached", "stat", "watch"])
def test_threads_calling_at_once_answer_as_sequential_calls(make_inventory, cache):
    tessellon.cache_clear()
    versions = ["one", "two"]
    base = make_inventory(files(versions[0]))
    common = os.path.join(base, "classes", "common.yml")
    expected = {}
    for version in versions:
        write_atomically(common, textwrap.dedent(files(version)["classes/common.yml"]).lstrip("\n"))
        expected[version] = (
            {n: tessellon.ext_pillar(n, inventory_base_uri=base) for n in NODES},
            tessellon.top(None, inventory_base_uri=base),
        )
    failures = []
    stop = threading.Event()

    def caller(seed):
        try:
            k = seed
            while not stop.is_set():
                k += 1
                name = NODES[k % len(NODES)]
                pillar = tessellon.ext_pillar(name, inventory_base_uri=base, **cache)
                if all(pillar != expected[v][0][name] for v in versions):
                    failures.append(("ext_pillar", name, pillar))
                if k % 4 == 0:
                    top = tessellon.top(None, inventory_base_uri=base, **cache)
                    if all(top != expected[v][1] for v in versions):
                        failures.append(("top", None, top))
        except Exception as e:  # a raise is a failure too
            failures.append(("raised", seed, repr(e)))

    threads = [threading.Thread(target=caller, args=(seed,)) for seed in range(4)]
    for t in threads:
        t.start()
    try:
        for round_ in range(30):
            version = versions[round_ % 2]
            write_atomically(common, textwrap.dedent(files(version)["classes/common.yml"]).lstrip("\n"))
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert failures == []
    # Once the files are still, every kind of call gives the last version's answer.
    last = versions[29 % 2]
    assert tessellon.ext_pillar("n1", inventory_base_uri=base, **cache) == expected[last][0]["n1"]
    assert tessellon.top(None, inventory_base_uri=base, **cache) == expected[last][1]


class Recorder(logging.Handler):
    def __init__(self):
        super().__init__(level=1)
        self.records = []

    def emit(self, record):
        self.records.append((threading.get_ident(), record.name, record.levelno, record.getMessage()))


def test_log_records_of_concurrent_calls_stay_whole_and_in_order(make_inventory):
    base = make_inventory({f"nodes/n{i}.yml": "classes: [web]\n" for i in range(4)} | {"classes/web.yml": "{}\n"})
    logger = logging.getLogger("tessellon")
    recorder = Recorder()
    logger.addHandler(recorder)
    old_level = logger.level
    logger.setLevel(logging.DEBUG)
    try:
        tessellon.top(None, inventory_base_uri=base)
        alone = [r[1:] for r in recorder.records]
        assert len(alone) > 4, "the call logs the files it reads"
        recorder.records.clear()
        barrier = threading.Barrier(4)

        def caller():
            barrier.wait()
            for _ in range(5):
                tessellon.top(None, inventory_base_uri=base)

        threads = [threading.Thread(target=caller) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        logger.removeHandler(recorder)
        logger.setLevel(old_level)
    by_thread = {}
    for ident, *record in recorder.records:
        by_thread.setdefault(ident, []).append(tuple(record))
    assert len(by_thread) == 4
    for records in by_thread.values():
        assert records == alone * 5


def test_inventories_let_go_while_other_threads_call_keep_every_answer(make_inventory):
    # Letting an Inventory go runs without the interpreter lock: other
    # threads load, merge and drop their own, and call through the shared
    # cache, meanwhile.
    tessellon.cache_clear()
    base = make_inventory(files("one"))
    pillars = {n: tessellon.ext_pillar(n, inventory_base_uri=base) for n in NODES}
    parameters = {n: tessellon.load(inventory_base_uri=base).merge_node(n).parameters for n in NODES}
    failures = []

    def loader(seed):
        try:
            for k in range(12):
                inventory = tessellon.load(inventory_base_uri=base)
                node = inventory.merge_node(NODES[(seed + k) % len(NODES)])
                del inventory  # the node outlives it
                if node.parameters != parameters[node.name]:
                    failures.append(("merge_node", node.name, node.parameters))
        except Exception as e:
            failures.append(("raised", seed, repr(e)))

    def caller(seed):
        try:
            for k in range(24):
                name = NODES[(seed + k) % len(NODES)]
                pillar = tessellon.ext_pillar(name, inventory_base_uri=base, cache=True)
                if pillar != pillars[name]:
                    failures.append(("ext_pillar", name, pillar))
        except Exception as e:
            failures.append(("raised", seed, repr(e)))

    threads = [threading.Thread(target=loader, args=(s,)) for s in range(3)]
    threads += [threading.Thread(target=caller, args=(s,)) for s in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
