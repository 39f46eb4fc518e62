"""The plug-ins under a real salt-master, asked by a real salt-minion.

One master and one minion for the module, each in the foreground of its own
session with a private configuration directory, root_dir and free ports on
127.0.0.1. Salt finds the plug-in through its salt.loader entry point (the
package metadata that pip writes, see test_salt.py), and the plug-ins are
configured only through a master.d/ file, which also sets
pillar_mask_output: False and holds a misspelt setting. The command-line
tool, given the master's configuration file and nothing else, answers what
the master answers and warns of the misspelt setting in the master's words.
"""

import importlib.util
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest
import yaml

import tessellon

if importlib.util.find_spec("salt") is None:
    pytest.skip("Salt is not installed (make test installs it)", allow_module_level=True)

from test_cli import find_cli  # noqa: E402 (after the skip)
from test_salt import entry_point_site  # noqa: E402

BIN = Path(sys.executable).parent
MINION = "web1.example.org"
MASKED = "**********"
INVENTORY = {
    "classes/common.yml": "applications: [openssh]\nparameters: {motd: '${_layrix_:name:full} (${_layrix_:environment})'}\n",
    "classes/role/web.yml": "applications: [nginx]\nparameters: {port: 443}\n",
    f"nodes/{MINION}.yml": "environment: prod\nclasses: [role.web]\n",
}
SETTINGS = {"class_mappings": ["* common"], "cache_validaton": "watch"}  # the second is misspelt
MISSPELT = "unknown setting 'cache_validaton' under {} tessellon is ignored; did you mean 'cache_validation'?"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="module")
def master(tmp_path_factory):
    """salt(*args) runs the salt command against the minion through the
    master and returns its JSON answer for the minion; salt.settings holds
    the plug-in settings, salt.log the path of the master's log file,
    salt.config that of its configuration file."""
    top = tmp_path_factory.mktemp("salt-master")
    inventory = top / "inventory"
    for relative, text in INVENTORY.items():
        (inventory / relative).parent.mkdir(parents=True, exist_ok=True)
        (inventory / relative).write_text(text)
    config = top / "conf"
    (config / "master.d").mkdir(parents=True)
    (top / "states").mkdir()
    publish_port, ret_port = free_port(), free_port()
    common = {"root_dir": str(top / "root"), "user": "root"}
    (config / "master").write_text(yaml.safe_dump({
        **common,
        "interface": "127.0.0.1",
        "publish_port": publish_port,
        "ret_port": ret_port,
        "auto_accept": True,
        "file_roots": {"base": [str(top / "states")]},
        "pillar_roots": {"base": [str(top / "states")]},
    }))
    settings = {"inventory_base_uri": str(inventory), **SETTINGS}
    (config / "master.d" / "tessellon.conf").write_text(yaml.safe_dump({
        "pillar_mask_output": False,
        "ext_pillar": [{"tessellon": settings}],
        "master_tops": {"tessellon": settings},
    }))
    (config / "minion").write_text(yaml.safe_dump({
        **common,
        "id": MINION,
        "master": "127.0.0.1",
        "master_port": ret_port,
        "publish_port": publish_port,
        "acceptance_wait_time": 1,  # retry the first authentication within a second
    }))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(entry_point_site(top)), env.get("PYTHONPATH", "")])
    daemons = [
        subprocess.Popen(
            [str(BIN / name), "-c", str(config), "--log-level", "quiet", "--log-file", str(top / f"{name}.log"),
             "--log-file-level", "info"],
            env=env, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        for name in ("salt-master", "salt-minion")
    ]
    log = top / "salt-master.log"

    def salt(*args, timeout=30):
        result = subprocess.run(
            [str(BIN / "salt"), "-c", str(config), MINION, *args, "--out", "json", "-t", str(timeout),
             "--log-level", "quiet"],
            capture_output=True, text=True, env=env, timeout=timeout + 60,
        )
        try:
            answer = json.loads(result.stdout)
        except ValueError:  # until the master is up, salt says so in plain text
            return None
        return answer.get(MINION) if isinstance(answer, dict) else None

    try:
        deadline = time.monotonic() + 120
        while salt("test.ping", timeout=5) is not True:
            assert all(d.poll() is None for d in daemons), "a Salt daemon exited; see the logs in " + str(top)
            assert time.monotonic() < deadline, "the minion did not answer the master"
            time.sleep(1)
        salt.settings, salt.log, salt.config = settings, log, config / "master"
        yield salt
    finally:
        for daemon in daemons:  # each daemon leads its own session with its workers
            os.killpg(daemon.pid, signal.SIGTERM)
        for daemon in daemons:
            try:
                daemon.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(daemon.pid, signal.SIGKILL)
                daemon.wait()


def test_pillar_and_top_through_the_master_are_the_module_answers(master):
    assert master("pillar.items", "unmask=True") == json.loads(
        json.dumps(tessellon.ext_pillar(MINION, **master.settings))
    )
    assert master("state.show_top") == tessellon.top(MINION, **master.settings) == {"prod": ["openssh", "nginx"]}


@pytest.mark.parametrize(
    "call,answer",
    [
        (["pillar.items"], lambda pillar: pillar["motd"]),
        (["pillar.get", "motd"], lambda motd: motd),
    ],
    ids=["items", "get"],
)
def test_pillar_mask_output_in_the_master_config_changes_nothing(master, call, answer):
    assert answer(master(*call)) == MASKED
    assert answer(master(*call, "unmask=True")) == f"{MINION} (prod)"


def test_the_master_log_warns_about_the_misspelt_setting_once_per_worker(master):
    master("pillar.items")
    master("state.show_top")
    lines = master.log.read_text().splitlines()
    for section, logger in (("ext_pillar", "salt.loaded.ext.pillar.tessellon"),
                            ("master_tops", "salt.loaded.ext.top.tessellon")):
        warned = [line for line in lines if line.endswith(MISSPELT.format(section))]
        assert warned, "\n".join(lines)
        assert all(f"[{logger}:" in line and "[WARNING " in line for line in warned), warned
        processes = [re.search(r"\]\[(\d+)\] ", line).group(1) for line in warned]
        assert len(processes) == len(set(processes)), warned  # once per key and process


def test_the_tool_reading_the_masters_configuration_answers_as_the_master(master):
    def tool(*args):
        return subprocess.run([find_cli(), *args, "--salt-config", str(master.config)], capture_output=True,
                              text=True, timeout=60)

    def warned(section):
        return f"WARN tessellon::cli::salt_config: {MISSPELT.format(section)}\n"

    check = tool("check", "--no-color")
    assert (check.returncode, check.stdout, check.stderr) == (
        0, "1 nodes checked: 1 merged, 0 failed; 0 warnings\n", warned("ext_pillar"))
    node = tool("node", MINION, "--json")
    assert (json.loads(node.stdout), node.stderr) == (master("pillar.items", "unmask=True"), warned("ext_pillar"))
    top = tool("top", MINION, "--json")
    assert (json.loads(top.stdout), top.stderr) == (master("state.show_top"), warned("master_tops"))
