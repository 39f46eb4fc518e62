"""Core log events reach Python's `logging`: logger named after the event's
target, matching level, the event's text as the message; nothing is built
for a level the logger does not enable, and no handler is installed."""

import io
import logging
import threading

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401  (fixture)


def tessellon_records(caplog):
    # Only this thread's: a call still running on another thread (left by
    # some other test) may log at the same time.
    return [r for r in caplog.records if r.name.startswith("tessellon") and r.thread == threading.get_ident()]


@pytest.fixture
def base(make_inventory):
    return make_inventory({"classes/c.yml": "", "nodes/a.yml": "classes: [c]\n"})


def test_debug_events_of_a_load(caplog, base):
    caplog.set_level(logging.DEBUG, logger="tessellon")
    tessellon.load(inventory_base_uri=base)
    seen = [(r.name, r.levelno, r.getMessage()) for r in tessellon_records(caplog)]
    assert seen == [
        ("tessellon.inventory", logging.DEBUG, f"loading classes path={base}/classes"),
        ("tessellon.storage.file_system.repository", logging.DEBUG, f"loading class path={base}/classes/c.yml"),
        ("tessellon.inventory", logging.DEBUG, f"loading nodes path={base}/nodes"),
        ("tessellon.storage.file_system.repository", logging.DEBUG, f"loading node path={base}/nodes/a.yml"),
    ]


def test_a_plain_formatter_prints_the_fields(base):
    # What a host such as Salt writes to its log file: the fields, with no
    # quotes around their values.
    stream = io.StringIO()
    handler = logging.StreamHandler(stream)
    handler.setFormatter(logging.Formatter("%(levelname)s %(name)s %(message)s"))
    logger = logging.getLogger("tessellon")
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    try:
        tessellon.load(inventory_base_uri=base)
    finally:
        logger.removeHandler(handler)
        logger.setLevel(logging.NOTSET)
    lines = [line for line in stream.getvalue().splitlines() if "loading class " in line]
    assert lines == [f"DEBUG tessellon.storage.file_system.repository loading class path={base}/classes/c.yml"]


def test_named_fields_ride_along_as_a_record_attribute(caplog, make_inventory):
    base = make_inventory({"classes/c.yml": "", 'nodes/say "hi".yml': "classes: [c]\n"})
    caplog.set_level(logging.DEBUG, logger="tessellon")
    tessellon.load(inventory_base_uri=base)
    records = tessellon_records(caplog)
    assert records[0].fields == {"path": f"{base}/classes"}
    assert records[2].fields == {"path": f"{base}/nodes"}
    # Values are plain text: the quotes and escapes of their debug form are gone.
    node = records[3]
    assert node.fields == {"path": f'{base}/nodes/say "hi".yml'}
    assert node.getMessage() == f'loading node path={base}/nodes/say "hi".yml'


def test_percent_signs_in_messages_are_not_formatting(caplog, make_inventory):
    base = make_inventory({"nodes/a%s%d.txt": "", "nodes/a.yml": ""})
    caplog.set_level(logging.DEBUG, logger="tessellon")
    tessellon.load(inventory_base_uri=base)
    messages = [r.getMessage() for r in tessellon_records(caplog)]
    assert f"ignoring file {base}/nodes/a%s%d.txt" in messages


def test_levels_the_logger_does_not_enable_are_not_delivered(caplog, base, monkeypatch):
    calls = []
    original = logging.Logger.log
    this_thread = threading.get_ident()

    def counting_log(self, *args, **kwargs):
        if threading.get_ident() == this_thread:
            calls.append(self.name)
        return original(self, *args, **kwargs)

    monkeypatch.setattr(logging.Logger, "log", counting_log)
    caplog.set_level(logging.INFO, logger="tessellon")
    tessellon.ext_pillar("a", inventory_base_uri=base)
    assert calls == []
    assert tessellon_records(caplog) == []

    # Enabled for one module only: only its events are delivered.
    logging.getLogger("tessellon.inventory").setLevel(logging.DEBUG)
    try:
        tessellon.load(inventory_base_uri=base)
    finally:
        logging.getLogger("tessellon.inventory").setLevel(logging.NOTSET)
    assert calls == ["tessellon.inventory", "tessellon.inventory"]  # loading classes, loading nodes


def test_no_handler_is_installed(caplog, base):
    caplog.set_level(logging.DEBUG, logger="tessellon")
    tessellon.top(None, inventory_base_uri=base)
    for name in ["tessellon", "tessellon.inventory", "tessellon.storage.file_system.repository"]:
        assert logging.getLogger(name).handlers == []


def test_a_failing_handler_does_not_break_the_call(base, monkeypatch):
    class Broken(logging.Handler):
        def emit(self, record):
            raise ValueError("handler broke")

        def handleError(self, record):
            raise  # noqa: PLE0704 - pass the handler's error on to the caller

    logger = logging.getLogger("tessellon.inventory")
    handler = Broken()
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    unraisable = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: unraisable.append(u.exc_value))
    try:
        inventory = tessellon.load(inventory_base_uri=base)
    finally:
        logger.removeHandler(handler)
        logger.setLevel(logging.NOTSET)
    assert inventory.node_names() == ["a"]
    assert unraisable and all(isinstance(e, ValueError) for e in unraisable)
