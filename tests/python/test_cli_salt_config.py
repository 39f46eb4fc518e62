"""tessellon --salt-config: the settings of a Salt master's tessellon entry.

The tool reads the master's configuration file, then the files of its
default_include and include, merged by the master's rules, takes one
tessellon entry (ext_pillar:N or master_tops) and applies the options given
on the command line over its settings. Where Salt is installed, the entry
the tool takes is held against Salt's own loader (salt.config.master_config)
reading the same files: the Python module called with the settings Salt
finds must answer what the tool answers. Every configuration is written in
a temporary directory; /etc/salt is never read, except that one test names
the default path while /etc/salt does not exist.
"""

import importlib.util
import json
import os
import random
import subprocess
from pathlib import Path

import pytest
import yaml

import tessellon
from test_cli import expected_stderr, find_cli

REPO = Path(__file__).resolve().parents[2]
SALT = importlib.util.find_spec("salt") is not None
TARGET = "tessellon::cli::salt_config"
INV = "{inv}"  # stands for the directory of the inventories in the texts below


def plugin_settings():
    """The plug-ins' shared settings file, loaded by its path as they load it."""
    spec = importlib.util.spec_from_file_location("settings_under_test", REPO / "tessellon_salt" / "settings.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture
def inventories(tmp_path):
    """Inventories a to e under tmp_path/inv, each with one node of its
    own name in environment base (d's in nodes/sub, so that its composed
    name is sub.d)."""
    base = tmp_path / "inv"
    for name in "abcde":
        node = base / name / "nodes" / ("sub" if name == "d" else "") / f"{name}.yml"
        node.parent.mkdir(parents=True)
        (base / name / "classes").mkdir()
        node.write_text("{}\n")
    return base


@pytest.fixture
def conf(tmp_path, inventories):
    """write(files) writes each text (or value, as YAML) under
    tmp_path/conf, with {inv} standing for the inventories' directory, and
    returns that directory."""
    directory = tmp_path / "conf"

    def write(files):
        for relative, content in files.items():
            path = directory / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            text = content if isinstance(content, str) else yaml.safe_dump(content, sort_keys=False)
            path.write_text(text.replace(INV, str(inventories)))
        return directory

    return write


@pytest.fixture(scope="module")
def tool():
    path = find_cli()

    def run(*args, env=None, cwd=None):
        environment = {k: v for k, v in os.environ.items() if not k.startswith("SALT_")}
        environment.update(env or {})
        return subprocess.run([path, *args], capture_output=True, text=True, timeout=60, env=environment, cwd=cwd)

    return run


def settings(name, **more):
    return {"inventory_base_uri": f"{INV}/{name}", **more}


def pillar(*names, **more):
    return {"ext_pillar": [{"tessellon": settings(name, **more)} for name in names]}


def tops(name, **more):
    return {"master_tops": {"tessellon": settings(name, **more)}}


def warning(message):
    return f"WARN {TARGET}: {message}\n"


def salt_entry_settings(master, entry, monkeypatch):
    """The settings of `entry` in the configuration Salt's loader reads."""
    import salt.config

    for name in ("SALT_MASTER_CONFIG", "SALT_CONFIG_DIR"):
        monkeypatch.delenv(name, raising=False)
    opts = salt.config.master_config(str(master))
    if entry == "master_tops":
        return opts["master_tops"]["tessellon"]
    ordinal = int(entry.split(":")[1]) if ":" in entry else 1
    return [item["tessellon"] for item in opts["ext_pillar"] if "tessellon" in item][ordinal - 1]


def module_nodes(entry_settings):
    answer = tessellon.top(**entry_settings)
    return [node for nodes in answer.values() for node in nodes]


# ---------------------------------------------------------------------------
# Which files the master reads, and which option wins

INCLUDE_CASES = [
    ("the-master-file-alone", {"master": pillar("a")}, "ext_pillar:1", ["a"]),
    ("master.d-replaces-the-master-files-option", {"master": pillar("a"), "master.d/t.conf": pillar("b")},
     "ext_pillar:1", ["b"]),
    ("master.d-files-append-in-sorted-order-1",
     {"master": pillar("a"), "master.d/20-c.conf": pillar("c"), "master.d/10-b.conf": pillar("b")}, "ext_pillar:1",
     ["b"]),
    ("master.d-files-append-in-sorted-order-2",
     {"master": pillar("a"), "master.d/20-c.conf": pillar("c"), "master.d/10-b.conf": pillar("b")}, "ext_pillar:2",
     ["c"]),
    ("only-conf-files-and-no-hidden-ones",
     {"master": pillar("a"), "master.d/t.conf.bak": pillar("b"), "master.d/.t.conf": pillar("c")}, "ext_pillar:1",
     ["a"]),
    ("default_include-chooses-other-files",
     {"master": {**pillar("a"), "default_include": "extra/*.yml"}, "extra/x.yml": pillar("b"),
      "master.d/t.conf": pillar("c")}, "ext_pillar:1", ["b"]),
    ("default_include-null-includes-nothing",
     {"master": {**pillar("a"), "default_include": None}, "master.d/t.conf": pillar("c")}, "ext_pillar:1", ["a"]),
    ("include-a-path-beside-the-master-file", {"master": {**pillar("a"), "include": "other.conf"},
                                               "other.conf": pillar("b")}, "ext_pillar:1", ["b"]),
    ("include-comes-after-default_include",
     {"master": {**pillar("a"), "include": ["other.conf"]}, "master.d/t.conf": pillar("c"),
      "other.conf": pillar("b")}, "ext_pillar:1", ["b"]),
    ("include-in-master.d-is-relative-to-master.d",
     {"master": pillar("a"), "master.d/t.conf": {**pillar("c"), "include": "sub/*.conf"},
      "master.d/sub/x.conf": pillar("b"), "sub/x.conf": pillar("d")}, "ext_pillar:1", ["b"]),
    ("include-of-an-absolute-glob", {"master": {**pillar("a"), "include": [f"{INV}/../elsewhere/*.conf"]},
                                     "../elsewhere/e.conf": pillar("e")}, "ext_pillar:1", ["e"]),
    ("include-in-master.d-reaches-up",
     {"master": pillar("a"), "master.d/t.conf": {"include": "../other.conf"}, "other.conf": pillar("b")},
     "ext_pillar:1", ["b"]),
    ("an-equal-entry-is-held-once",
     {"master": {}, "master.d/1.conf": pillar("a"), "master.d/2.conf": pillar("a"), "master.d/3.conf": pillar("b")},
     "ext_pillar:2", ["b"]),
    ("master_tops-merges-key-by-key",
     {"master": "", "master.d/1.conf": {"master_tops": {"tessellon": {"compose_node_name": True}}},
      "master.d/2.conf": tops("d")}, "master_tops", ["sub.d"]),
    ("an-included-file-that-is-no-YAML-is-skipped",
     {"master": pillar("a"), "master.d/1.conf": pillar("b"), "master.d/2.conf": "ext_pillar: [\n"}, "ext_pillar:1",
     ["b"]),
    ("an-included-file-that-is-a-list-is-skipped",
     {"master": pillar("a"), "master.d/1.conf": "- ext_pillar\n"}, "ext_pillar:1", ["a"]),
]


@pytest.mark.parametrize("files,entry,nodes", [c[1:] for c in INCLUDE_CASES], ids=[c[0] for c in INCLUDE_CASES])
def test_the_files_and_options_are_the_masters(tool, conf, monkeypatch, files, entry, nodes):
    directory = conf(files)
    result = tool("nodes", "--json", "--salt-config", str(directory / "master"), "--salt-entry", entry)
    assert (result.returncode, json.loads(result.stdout or "null")) == (0, nodes), result.stderr
    if SALT:
        assert module_nodes(salt_entry_settings(directory / "master", entry, monkeypatch)) == nodes


def test_a_directory_stands_for_its_master_file(tool, conf):
    directory = conf({"master": pillar("a"), "master.d/t.conf": pillar("b")})
    by_file = tool("nodes", "--salt-config", str(directory / "master"))
    assert tool("nodes", "--salt-config", str(directory)).stdout == by_file.stdout == "- b\n"


def test_a_relative_path_is_named_absolute(tool, conf, tmp_path):
    conf({"master": pillar("a")})
    assert tool("nodes", "--salt-config", "conf/master", cwd=tmp_path).stdout == "- a\n"
    missing = tool("nodes", "--salt-config", "conf/../conf/none", cwd=tmp_path)
    assert (missing.returncode, missing.stderr) == (
        2, f"tessellon: cannot read the Salt configuration: file '{tmp_path}/conf/none': I/O error: "
           "No such file or directory\n")


def test_a_home_directory_in_an_include_is_the_users(tool, conf, tmp_path, monkeypatch):
    directory = conf({"master": {**pillar("a"), "include": "~/extra/*.conf"}, "home/extra/x.conf": pillar("b")})
    home = {"HOME": str(directory / "home")}
    assert tool("nodes", "--salt-config", str(directory / "master"), env=home).stdout == "- b\n"
    if SALT:
        monkeypatch.setenv("HOME", home["HOME"])
        assert module_nodes(salt_entry_settings(directory / "master", "ext_pillar:1", monkeypatch)) == ["b"]


def test_the_files_are_read_in_the_masters_order(tool, conf):
    directory = conf({
        "master": {**pillar("a"), "include": ["z.conf", "x/*.conf"]},
        "master.d/2.conf": {"include": "../y.conf"},
        "master.d/1.conf": {},
        "z.conf": {},
        "y.conf": {},
        "x/b.conf": {},
        "x/a.conf": {},
    })
    result = tool("nodes", "-v", "--salt-config", str(directory / "master"))
    read = [line.split(" path=")[1].split(" ")[0] for line in result.stderr.splitlines() if " path=" in line
            and line.startswith(f"DEBUG {TARGET}:")]
    # Globs are joined to the including file's directory, not normalised.
    order = ["master", "master.d/1.conf", "master.d/2.conf", "master.d/../y.conf", "z.conf", "x/a.conf", "x/b.conf"]
    assert read == [str(directory / name) for name in order]


@pytest.mark.skipif(Path("/etc/salt").exists(), reason="names /etc/salt/master, which must not exist here")
def test_the_environment_redirects_only_the_default_master_file(tool, conf, tmp_path, monkeypatch):
    directory = conf({"master": pillar("a"), "alternative": pillar("b"), "dir/master": pillar("c")})
    redirect = {"SALT_MASTER_CONFIG": str(directory / "alternative")}
    by_dir = {"SALT_CONFIG_DIR": str(directory / "dir")}
    cases = [
        ([str(directory / "master")], redirect, "- a\n"),
        (["/etc/salt/master"], redirect, "- b\n"),
        (["/etc/salt/master"], by_dir, "- c\n"),
        (["/etc/salt/master"], {**by_dir, **redirect}, "- b\n"),
    ]
    for path, env, nodes in cases:
        result = tool("nodes", "--salt-config", *path, env=env)
        assert (result.returncode, result.stdout) == (0, nodes), (path, env, result.stderr)
    missing = tool("nodes", "--salt-config", "/etc/salt/master", env={"SALT_MASTER_CONFIG": str(tmp_path / "none")})
    assert missing.stderr == (
        "tessellon: cannot read the Salt configuration: file '/etc/salt/master': "
        "I/O error: No such file or directory\n"
    )
    if SALT:
        import salt.config

        monkeypatch.setenv("SALT_MASTER_CONFIG", str(directory / "alternative"))
        assert salt.config.master_config("/etc/salt/master")["ext_pillar"] == [
            {"tessellon": {"inventory_base_uri": str(tmp_path / "inv" / "b")}}
        ]


# ---------------------------------------------------------------------------
# Which entry the tool takes, and the line that says so

MASTER = "{master}"
CHOICE_CASES = [
    ("one-entry-says-nothing", pillar("a"), ["nodes"], ["a"], ""),
    ("two-pillar-entries-the-first", pillar("a", "b"), ["nodes"], ["a"],
     warning(f"using the settings of ext_pillar:1 ({MASTER}); ext_pillar:2 holds other settings "
             "(--salt-entry chooses one)")),
    ("named-entry-says-nothing", pillar("a", "b"), ["nodes", "--salt-entry", "ext_pillar:2"], ["b"], ""),
    ("pillar-and-tops-alike", {**pillar("a"), **tops("a")}, ["nodes"], ["a"], ""),
    ("alike-but-for-how-the-master-caches",
     {**pillar("a", cache=False), **tops("a", cache_validation="watch", cache_budget=1000)}, ["nodes"], ["a"], ""),
    ("alike-but-for-the-threads", {**pillar("a", threads=1), **tops("a", threads=4)}, ["nodes"], ["a"], ""),
    ("nodes-takes-ext_pillar", {**pillar("a"), **tops("b")}, ["nodes"], ["a"],
     warning(f"using the settings of ext_pillar:1 ({MASTER}); master_tops holds other settings "
             "(--salt-entry chooses one)")),
    ("top-takes-master_tops", {**pillar("a"), **tops("b")}, ["top"], {"base": {"b": []}},
     warning(f"using the settings of master_tops ({MASTER}); ext_pillar:1 holds other settings "
             "(--salt-entry chooses one)")),
    ("all-others-named", {**pillar("a", "b"), **tops("c")}, ["nodes"], ["a"],
     warning(f"using the settings of ext_pillar:1 ({MASTER}); ext_pillar:2 and master_tops hold other settings "
             "(--salt-entry chooses one)")),
    ("nodes-falls-back-on-master_tops", tops("b"), ["nodes"], ["b"], ""),
    ("top-falls-back-on-ext_pillar", pillar("a"), ["top"], {"base": {"a": []}}, ""),
    ("beside-other-ext_pillars", {"ext_pillar": [{"cmd_yaml": "cat /dev/null"}, {"tessellon": settings("c")}]},
     ["nodes", "--salt-entry", "ext_pillar"], ["c"], ""),
    ("master_tops-null-is-the-defaults",
     {"master_tops": {"tessellon": None}}, ["nodes", "-b", f"{INV}/d"], ["d"], ""),
]


@pytest.mark.parametrize("options,args,answer,stderr", [c[1:] for c in CHOICE_CASES],
                         ids=[c[0] for c in CHOICE_CASES])
def test_the_entry_taken_and_the_line_that_names_it(tool, conf, inventories, options, args, answer, stderr):
    master = conf({"master": options}) / "master"
    args = [a.replace(INV, str(inventories)) for a in args]
    result = tool(*args, "--json", "--salt-config", str(master))
    assert (result.returncode, json.loads(result.stdout or "null")) == (0, answer), result.stderr
    assert result.stderr == stderr.replace(MASTER, str(master))


def test_the_line_names_every_file_that_writes_the_entry(tool, conf):
    directory = conf({"master": pillar("a"), "master.d/1.conf": pillar("a"), "master.d/2.conf": tops("b")})
    result = tool("nodes", "--salt-config", str(directory / "master"))
    assert result.stderr == warning(
        f"using the settings of ext_pillar:1 ({directory / 'master'}, {directory / 'master.d/1.conf'}); "
        "master_tops holds other settings (--salt-entry chooses one)"
    )


def test_verbose_names_the_entry_taken_and_quiet_nothing(tool, conf):
    master = conf({"master": pillar("a", "b")}) / "master"
    named = tool("nodes", "-v", "--salt-config", str(master), "--salt-entry", "ext_pillar:2")
    assert f"INFO {TARGET}: using the settings of ext_pillar:2 ({master})\n" in named.stderr
    quiet = tool("nodes", "-q", "--salt-config", str(master))
    assert (quiet.returncode, quiet.stdout, quiet.stderr) == (0, "- a\n", "")


# ---------------------------------------------------------------------------
# The entry's settings under the command line's options

@pytest.fixture
def web(tmp_path):
    """An inventory whose node web1 (environment prod) has its class only
    through a mapping, and whose classes say where they came from."""
    base = tmp_path / "web"
    files = {
        "nodes/site/web1.yml": "environment: prod\n",
        "classes/common.yml": "parameters: {from: common, env: '${_layrix_:environment}'}\n",
        "classes/other.yml": "parameters: {from: other, env: '${_layrix_:environment}'}\n",
    }
    for relative, text in files.items():
        (base / relative).parent.mkdir(parents=True, exist_ok=True)
        (base / relative).write_text(text)
    return str(base)


def test_options_given_override_the_entrys_settings(tool, conf, web, inventories):
    master = conf({"master": pillar("a", class_mappings=["* common"])}) / "master"
    base = ["--salt-config", str(master), "--json"]
    assert json.loads(tool("nodes", *base, "-b", web).stdout) == ["web1"]
    answer = json.loads(tool("node", "web1", *base, "-b", web, "--class-mapping", "* other").stdout)
    assert answer == tessellon.ext_pillar("web1", inventory_base_uri=web, class_mappings=["* other"])
    kept = json.loads(tool("node", "web1", *base, "-b", web).stdout)
    assert kept == tessellon.ext_pillar("web1", inventory_base_uri=web, class_mappings=["* common"])


def run_pillar_plugin(entry_settings, master_opts, minion):
    """The ext_pillar plug-in's answer, run as Salt runs it with the master's
    options as __opts__."""
    import runpy

    path = REPO / "tessellon_salt" / "pillar" / "tessellon.py"
    plugin = runpy.run_path(str(path), init_globals={"__opts__": master_opts}, run_name="pillar_under_test")
    try:
        return plugin["ext_pillar"](minion, {}, **entry_settings)
    finally:
        tessellon.cache_clear()


PILLARENV_CASES = [
    # id, master's own pillarenv, the entry's extra settings, options, expected environment
    ("ext_pillar-takes-the-masters", "dev", {}, [], "dev"),
    ("the-entrys-own-wins", "dev", {"pillarenv": "qa"}, [], "qa"),
    ("the-entrys-null-wins", "dev", {"pillarenv": None}, [], "prod"),
    ("the-option-wins", "dev", {}, ["--pillarenv", "ops"], "ops"),
    ("master_tops-does-not-take-it", "dev", {}, ["--salt-entry", "master_tops"], "prod"),
]


@pytest.mark.parametrize("own,extra,options,environment", [c[1:] for c in PILLARENV_CASES],
                         ids=[c[0] for c in PILLARENV_CASES])
def test_pillarenv_comes_as_the_master_passes_it(tool, conf, web, own, extra, options, environment):
    entry = {"inventory_base_uri": web, "class_mappings": ["* common"], "allow_adapter_env_override": True, **extra}
    master = conf({"master": {"pillarenv": own, "ext_pillar": [{"tessellon": entry}],
                              "master_tops": {"tessellon": entry}}}) / "master"
    result = tool("node", "web1", "--json", "--salt-config", str(master), *options)
    answer = json.loads(result.stdout)
    assert answer["__layrix__"]["environment"] == answer["env"] == environment, result.stderr
    if not options:
        assert answer == run_pillar_plugin(entry, {"pillarenv": own}, "web1")


@pytest.mark.parametrize("words,composed", [(["yes", "on", "Yes", "ON", "true"], True),
                                            (["no", "off", "No", "OFF", "false"], False)])
def test_booleans_may_be_written_as_the_master_reads_them(tool, conf, web, words, composed):
    for word in words:
        master = conf({"master": f"ext_pillar:\n  - tessellon:\n      inventory_base_uri: {web}\n"
                                 f"      compose_node_name: {word}\n"}) / "master"
        result = tool("nodes", "--json", "--salt-config", str(master))
        assert json.loads(result.stdout) == module_nodes({"inventory_base_uri": web, "compose_node_name": composed})


@pytest.mark.skipif(Path("/etc/layrix/inventory.yml").exists(), reason="reads the fixed single-file path")
def test_an_entry_with_the_single_file_storage_reads_the_masters_file(tool, conf, web):
    entry = {"storage_type": "yaml_file", "inventory_base_uri": web, "default_environment": "qa"}
    master = conf({"master": {"ext_pillar": [{"tessellon": entry}]}}) / "master"
    result = tool("node", "web1", "--salt-config", str(master))
    with pytest.raises(Exception) as raised:
        tessellon.ext_pillar("web1", **entry)
    assert (result.returncode, result.stderr) == (1, expected_stderr(raised.value))


# ---------------------------------------------------------------------------
# Unknown settings, in the plug-ins' words

def misspellings():
    """Keys near the accepted ones and far from them: letters dropped,
    doubled, swapped and changed, other cases, accents, long keys."""
    names = plugin_settings().accepted_settings(tessellon.ext_pillar, ("minion_id", "pillar"))
    rng = random.Random(22)
    keys = ["class_mapping", "cache_validaton", "inventory_base_url", "zzzz", "x", "Pillarenv", "clàss_mappings",
            "ignore_class_not_found", "cache_validation" * 15, "s" * 230, "skip_failed_nodes_and_more_words"]
    for _ in range(150):
        key = list(rng.choice(names))
        for _ in range(rng.randint(1, 4)):
            i = rng.randrange(len(key))
            op = rng.randrange(4)
            if op == 0 and len(key) > 1:
                del key[i]
            elif op == 1:
                key.insert(i, rng.choice("abcdeiou_sé"))
            elif op == 2:
                key[i] = rng.choice("abcdeiou_nt")
            else:
                key[i], key[-1] = key[-1], key[i]
        keys.append("".join(key))
    return [k for k in dict.fromkeys(keys) if k not in names]


@pytest.mark.parametrize("section", ["ext_pillar", "master_tops"])
def test_unknown_settings_are_warned_about_in_the_plugins_words(tool, conf, section):
    plugin = plugin_settings()
    function, filled = (tessellon.ext_pillar, ("minion_id", "pillar")) if section == "ext_pillar" else (
        tessellon.top, ("minion_id",))
    accepted = plugin.accepted_settings(function, filled)
    keys = misspellings() + (["propagate_pillar_data_to_layrix"] if section == "master_tops" else [])
    entry = {"inventory_base_uri": f"{INV}/a", **{key: 1 for key in keys}}
    options = {"ext_pillar": [{"tessellon": entry}]} if section == "ext_pillar" else {
        "master_tops": {"tessellon": entry}}
    result = tool("nodes", "--salt-config", str(conf({"master": options}) / "master"))
    assert result.returncode == 0, result.stderr
    expected = [f"WARN {TARGET}: {plugin.unknown_setting_text(section, key, accepted)}" for key in keys]
    assert result.stderr.splitlines() == expected


@pytest.mark.parametrize("section", ["ext_pillar", "master_tops"])
def test_every_setting_the_plugins_accept_is_taken_without_a_word(tool, conf, inventories, section):
    plugin = plugin_settings()
    function, filled = (tessellon.ext_pillar, ("minion_id", "pillar")) if section == "ext_pillar" else (
        tessellon.top, ("minion_id",))
    values = {"pillarenv": None, "storage_type": "yaml_fs", "inventory_base_uri": f"{INV}/a", "nodes_uri": "nodes",
              "classes_uri": "classes", "class_mappings": [], "default_environment": "base", "cache_budget": 4096,
              "cache_validation": "stat", "threads": 2}
    entry = {key: values.get(key, False) for key in plugin.accepted_settings(function, filled)}
    options = {"ext_pillar": [{"tessellon": entry}]} if section == "ext_pillar" else {
        "master_tops": {"tessellon": entry}}
    result = tool("nodes", "--salt-config", str(conf({"master": options}) / "master"))
    assert (result.returncode, result.stdout, result.stderr) == (0, "- a\n", "")


# ---------------------------------------------------------------------------
# Errors: what and where, exit status 2

ERROR_CASES = [
    ("no-such-file", None, "tessellon: cannot read the Salt configuration: file '{conf}/master': I/O error: "
                           "No such file or directory\n"),
    ("not-YAML", "ext_pillar: [\n",
     "tessellon: cannot use the Salt configuration: file '{conf}/master': YAML error: did not find expected node "
     "content while parsing a flow node at line 2, column 1\n"),
    ("not-a-mapping", "- ext_pillar\n",
     "tessellon: cannot use the Salt configuration: file '{conf}/master' holds a list, not a mapping of options\n"),
    ("no-entry", {"ext_pillar": [{"git": "x"}], "master_tops": {"ext_nodes": "x"}},
     "tessellon: no tessellon entry in ext_pillar or master_tops of the Salt configuration '{conf}/master' "
     "(files read: '{conf}/master', '{conf}/master.d/x.conf')\n"),
    ("no-such-entry", {**pillar("a")},
     "tessellon: no tessellon entry ext_pillar:2 in the Salt configuration '{conf}/master': ext_pillar holds "
     "1 tessellon entry\n"),
    ("no-master_tops-entry", {**pillar("a")},
     "tessellon: no tessellon entry master_tops in the Salt configuration '{conf}/master': master_tops holds none\n"),
    ("ext_pillar-not-a-list", {"ext_pillar": {"tessellon": {}}},
     "tessellon: ext_pillar in '{conf}/master' must be a list of mappings, not a mapping\n"),
    ("ext_pillar-item-not-a-mapping", {"ext_pillar": ["tessellon"]},
     "tessellon: ext_pillar in '{conf}/master' must be a list of mappings, not a list\n"),
    ("master_tops-not-a-mapping", {"master_tops": ["tessellon"]},
     "tessellon: master_tops in '{conf}/master' must be a mapping, not a list\n"),
    ("include-not-paths", {"include": [5]},
     "tessellon: include in '{conf}/master' must be a path or a list of paths, not a list\n"),
    ("include-cycle", {"include": "a.conf"},
     "tessellon: the Salt configuration includes '{conf}/a.conf' within itself: "
     "{conf}/a.conf -> {conf}/b.conf -> {conf}/a.conf\n"),
    ("include-cycle-however-spelt", {"include": "a.conf"},
     "tessellon: the Salt configuration includes '{conf}/sub/../a.conf' within itself: "
     "{conf}/a.conf -> {conf}/sub/../a.conf\n"),
    ("included-directory", {"include": "dir.conf"},
     "tessellon: cannot read the Salt configuration: directory '{conf}/dir.conf': I/O error: Is a directory "
     "(included by '{conf}/master')\n"),
    ("settings-not-a-mapping", {"ext_pillar": [{"tessellon": "/srv/layrix"}]},
     "tessellon: the settings of ext_pillar:1 ({conf}/master): tessellon must hold a mapping of settings, "
     "not the text '/srv/layrix'\n"),
    ("master-pillarenv", {**pillar("a"), "pillarenv": 5},
     "tessellon: the master's pillarenv must be text or null, not the number 5\n"),
]
ENTRY_FOR = {"no-such-entry": "ext_pillar:2", "no-master_tops-entry": "master_tops"}
EXTRA_FILES = {
    "no-entry": {"master.d/x.conf": {"ext_pillar": [{"git": "y"}]}},
    "include-cycle": {"a.conf": {"include": "b.conf"}, "b.conf": {"include": "a.conf"}},
    "include-cycle-however-spelt": {"a.conf": {"include": "sub/../a.conf"}, "sub/x": ""},
}


@pytest.mark.parametrize("master,stderr", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_a_configuration_without_usable_settings_says_what_and_where(tool, conf, request, master, stderr):
    case = request.node.callspec.id
    files = dict(EXTRA_FILES.get(case, {}))
    if master is not None:
        files["master"] = master
    directory = conf(files)
    (directory / "dir.conf").mkdir(parents=True, exist_ok=True)
    entry = ["--salt-entry", ENTRY_FOR[case]] if case in ENTRY_FOR else []
    result = tool("check", "--salt-config", str(directory / "master"), *entry)
    assert (result.returncode, result.stdout, result.stderr) == (2, "", stderr.replace("{conf}", str(directory)))


SETTING_ERRORS = [
    # the entry's setting, its YAML, the message after "setting"
    ("compose_node_name", "maybe", "'compose_node_name' must be true or false, not the text 'maybe'"),
    ("skip_failed_nodes", "~", "'skip_failed_nodes' must be true or false, not null"),
    ("ignore_class_notfound", "1", "'ignore_class_notfound' must be true or false, not the number 1"),
    ("inventory_base_uri", "[a]", "'inventory_base_uri' must be text, not a list"),
    ("nodes_uri", "~", "'nodes_uri' must be text, not null"),
    ("pillarenv", "{a: 1}", "'pillarenv' must be text or null, not a mapping"),
    ("class_mappings", "'* common'", "'class_mappings' must be a list of texts or null, not the text '* common'"),
    ("class_mappings", "['* common', 5]", "'class_mappings' must be a list of texts or null, not a list"),
    ("threads", "x", "'threads' must be a whole number, 0 or more, or null, not the text 'x'"),
    ("threads", "'2'", "'threads' must be a whole number, 0 or more, or null, not the text '2'"),
    ("threads", "true", "'threads' must be a whole number, 0 or more, or null, not true"),
    ("threads", "2.0", "'threads' must be a whole number, 0 or more, or null, not the number 2.0"),
]


@pytest.mark.parametrize("key,text,message", SETTING_ERRORS, ids=[f"{k}-{t}" for k, t, _ in SETTING_ERRORS])
def test_a_setting_the_masters_call_refuses_is_an_error(tool, conf, inventories, key, text, message):
    master = conf({"master": f"ext_pillar:\n  - tessellon:\n      inventory_base_uri: {INV}/a\n"
                             f"      {key}: {text}\n"}) / "master"
    result = tool("nodes", "--salt-config", str(master))
    assert (result.returncode, result.stderr) == (2, f"tessellon: the settings of ext_pillar:1 ({master}): "
                                                     f"setting {message}\n")
    call = {"inventory_base_uri": str(inventories / "a"), key: yaml.safe_load(text)}
    with pytest.raises(TypeError):
        tessellon.ext_pillar("a", **call)


def test_a_negative_thread_count_is_refused(tool, conf, inventories):
    master = conf({"master": {"ext_pillar": [{"tessellon": settings("a", threads=-1)}]}}) / "master"
    result = tool("nodes", "--salt-config", str(master))
    assert (result.returncode, result.stderr) == (2, f"tessellon: the settings of ext_pillar:1 ({master}): setting "
                                                     "'threads' must be a whole number, 0 or more, or null, not the "
                                                     "number -1\n")
    with pytest.raises(ValueError):
        tessellon.ext_pillar("a", inventory_base_uri=str(inventories / "a"), threads=-1)


EVERY_CORE = len(os.sched_getaffinity(0))
THREAD_CASES = [
    # id, the entry's extra settings, options, the line of -v
    ("the-entrys-count", {"threads": 3}, [], "3 threads jobs=3"),
    ("zero-every-core", {"threads": 0}, [], f"{EVERY_CORE} thread{'s' * (EVERY_CORE > 1)} jobs=0"),
    ("null-every-core", {"threads": None}, [], f"{EVERY_CORE} thread{'s' * (EVERY_CORE > 1)} jobs=0"),
    # The tool runs alone, not as one of the master's workers.
    ("absent-every-core", {"worker_threads": 8}, [], f"{EVERY_CORE} thread{'s' * (EVERY_CORE > 1)} jobs=0"),
    ("the-option-wins", {"threads": 3}, ["-j", "1"], "1 thread jobs=1"),
]


@pytest.mark.parametrize("section", ["ext_pillar", "master_tops"])
@pytest.mark.parametrize("extra,options,line", [c[1:] for c in THREAD_CASES], ids=[c[0] for c in THREAD_CASES])
def test_the_entrys_threads_set_the_thread_count(tool, conf, section, extra, options, line):
    extra = dict(extra)
    workers = {"worker_threads": extra.pop("worker_threads")} if "worker_threads" in extra else {}
    entry = pillar("a", **extra) if section == "ext_pillar" else tops("a", **extra)
    master = conf({"master": {**workers, **entry}}) / "master"
    result = tool("nodes", "-v", "--salt-config", str(master), *options)
    assert (result.returncode, result.stdout) == (0, "- a\n"), result.stderr
    assert f"DEBUG tessellon::cli: reading and merging on {line}\n" in result.stderr


@pytest.mark.parametrize("key,value", [("storage_type", "yaml_db"), ("class_mappings", ["/(/ broken"])])
def test_a_setting_the_module_refuses_is_refused_in_its_words(tool, conf, inventories, key, value):
    master = conf({"master": {"ext_pillar": [{"tessellon": settings("a", **{key: value})}]}}) / "master"
    result = tool("nodes", "--salt-config", str(master))
    with pytest.raises(ValueError) as raised:
        tessellon.ext_pillar("a", inventory_base_uri=str(inventories / "a"), **{key: value})
    assert result.returncode == 2
    assert result.stderr.startswith(f"tessellon: the settings of ext_pillar:1 ({master}): {raised.value}")


def test_an_included_file_the_master_skips_is_named(tool, conf):
    directory = conf({"master": pillar("a"), "master.d/bad.conf": "ext_pillar: [\n"})
    result = tool("nodes", "--salt-config", str(directory / "master"))
    assert (result.returncode, result.stdout) == (0, "- a\n")
    assert result.stderr == warning(
        f"the Salt master skips the configuration it cannot use: file '{directory}/master.d/bad.conf': YAML error: "
        "did not find expected node content while parsing a flow node at line 2, column 1 "
        f"(included by '{directory}/master')"
    )


def test_an_include_that_matches_nothing_is_warned_about_as_the_master_does(tool, conf):
    directory = conf({"master": {**pillar("a"), "include": "missing/*.conf", "default_include": "none/*.conf"}})
    result = tool("nodes", "--salt-config", str(directory / "master"))
    assert (result.returncode, result.stdout) == (0, "- a\n")
    assert result.stderr == warning(f"the include glob '{directory}/missing/*.conf' of '{directory}/master' "
                                    "matches no file")


@pytest.mark.parametrize("args,message", [
    (["--salt-entry", "master_tops"], "option '--salt-entry' needs --salt-config"),
    (["--salt-config", "x", "--salt-entry", "ext_pillar:0"],
     "invalid --salt-entry 'ext_pillar:0': ext_pillar, ext_pillar:N (the Nth tessellon entry) or master_tops"),
    (["--salt-config", "x", "--salt-entry", "tops"],
     "invalid --salt-entry 'tops': ext_pillar, ext_pillar:N (the Nth tessellon entry) or master_tops"),
    (["--salt-config"], "option '--salt-config' needs a value"),
])
def test_salt_options_used_wrongly_are_usage_errors_before_any_file_is_read(tool, args, message):
    result = tool("nodes", *args)
    assert (result.returncode, result.stderr) == (2, f"tessellon: {message}\nTry 'tessellon --help' for more "
                                                     "information.\n")
