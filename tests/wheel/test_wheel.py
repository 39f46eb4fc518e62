"""The repaired binary wheel, installed as a Salt master without a compiler
installs it.

`make wheel` builds and repairs the wheel, then runs this file with
TESSELLON_WHEEL naming the wheel and TESSELLON_WHEEL_PYTHON the interpreter
it was built for (else the newest wheel in dist/ for this interpreter).
Each case installs the wheel offline, with the pip of a fresh virtualenv
of that interpreter and no compiler or build tool on PATH, in one of the
two ways a master does:
  venv    into that virtualenv, which sees no system site packages (plain
          pip);
  target  into a folder with `pip install --target`, then put on the module
          path with PYTHONPATH: what Salt's onedir `salt-pip` does with its
          extras folder.
Nothing of this checkout is on the module path or the library path then:
the installed module must load the libyaml and PCRE2 that the wheel
carries, and the installed command-line tool must run on its own. Their
answers on the example inventory are held against each other and, where
it is built, against the development build in build/. Where the wheel is
for the test's own interpreter and Salt is installed beside it (make test
installs it), salt-call answers the example from the --target folder.
"""

import functools
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile
from dataclasses import dataclass
from pathlib import Path

import pytest
import yaml

REPO = Path(__file__).resolve().parents[2]
EXAMPLE = REPO / "examples" / "inventory"
NODE = "lb1.stage.example.org"
# The class mappings of `make run` and the README's Salt set-up.
MAPPINGS = ["* common", r"/^([a-z]+)\d+\./ role.\1", r"/\.(prod|stage)\./ env.\1"]
SETTINGS = {"inventory_base_uri": str(EXAMPLE), "class_mappings": MAPPINGS}
# What any Linux provides: the C and C++ runtimes and the loader.
SYSTEM_RUNTIMES = re.compile(r"(linux-vdso|ld-linux[\w.-]*|libc|libm|libstdc\+\+|libgcc_s)\.so[.\d]*")
BUNDLED = {"libyaml": re.compile(r"libyaml-0\b"), "PCRE2": re.compile(r"libpcre2-8\b")}


def wheel_python():
    """The interpreter the wheel is for, as a path that holds from any folder."""
    named = os.environ.get("TESSELLON_WHEEL_PYTHON", sys.executable)
    found = os.path.abspath(named) if os.sep in named else shutil.which(named)
    assert found and os.access(found, os.X_OK), f"TESSELLON_WHEEL_PYTHON names no interpreter: {named}"
    return found


WHEEL_PYTHON = wheel_python()


@functools.cache
def python_version(python):
    """(major, minor) of an interpreter."""
    out = subprocess.run(
        [python, "-c", "import sys; print(*sys.version_info[:2])"], check=True, capture_output=True, text=True
    ).stdout
    major, minor = out.split()
    return int(major), int(minor)


def python_tag(python):
    return "cp%d%d" % python_version(python)


@pytest.fixture(scope="module")
def wheel():
    configured = os.environ.get("TESSELLON_WHEEL")
    if configured:
        assert Path(configured).is_file(), f"TESSELLON_WHEEL names no file: {configured}"
        return Path(configured).absolute()
    tag = python_tag(WHEEL_PYTHON)
    built = sorted((REPO / "dist").glob(f"tessellon-*-{tag}-{tag}-manylinux_*.whl"), key=lambda p: p.stat().st_mtime)
    assert built, f"no repaired {tag} wheel in dist/: run `make wheel` first"
    return built[-1]


def clean_env(**extra):
    """An environment naming nothing of this checkout or of the test's own
    interpreter: no PYTHONPATH, no LD_LIBRARY_PATH, the system's PATH."""
    env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/"), "LC_ALL": "C.UTF-8"}
    env.update(extra)
    return env


def run(command, env):
    """The output of `command`, run from / so that no module of the working
    directory is found either."""
    result = subprocess.run(
        [str(part) for part in command], env=env, cwd="/", capture_output=True, text=True, timeout=300
    )
    assert result.returncode == 0, f"{command}: {result.stdout}{result.stderr}"
    return result.stdout


@dataclass
class Installation:
    kind: str
    python: Path  # the interpreter that imports the installed module
    env: dict  # its environment (PYTHONPATH for a --target folder)
    site: Path  # the folder holding the installed module
    tool: Path  # the installed command-line tool

    def python_answer(self, script):
        """The JSON that `script` prints, run by the installed interpreter."""
        return json.loads(run([self.python, "-c", script], self.env))


_installations = {}


def installed(kind, tmp_path_factory, wheel):
    """The wheel installed the `kind` way, once per test session."""
    if kind not in _installations:
        root = tmp_path_factory.mktemp(kind)
        run([WHEEL_PYTHON, "-m", "venv", root / "venv"], clean_env())
        python = root / "venv" / "bin" / "python"
        no_tools = root / "empty-bin"  # PATH for the install: no compiler, no cmake
        no_tools.mkdir()
        pip = [python, "-m", "pip", "install", "-q", "--no-index", "--disable-pip-version-check"]
        if kind == "venv":
            run([*pip, wheel], clean_env(PATH=str(no_tools)))
            env = clean_env()
            site = Path(run([python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"], env).strip())
            tool = root / "venv" / "bin" / "tessellon"
        else:
            site = root / "extras"
            run([*pip, "--target", site, wheel], clean_env(PATH=str(no_tools)))
            env = clean_env(PYTHONPATH=str(site))
            tool = site / "bin" / "tessellon"
        _installations[kind] = Installation(kind, python, env, site, tool)
    return _installations[kind]


@pytest.fixture(scope="module", params=["venv", "target"])
def installation(request, tmp_path_factory, wheel):
    return installed(request.param, tmp_path_factory, wheel)


def ldd(path):
    """{library name: the file it resolves to, or None when not found}."""
    libraries = {}
    for line in run(["ldd", path], clean_env()).splitlines():
        match = re.match(r"\s*(\S+)(?: => (not found|\S+))?", line)
        name, target = match.groups()
        libraries[Path(name).name] = None if target == "not found" else (target or name)
    return libraries


def assert_only_runtimes_besides(libraries, bundled):
    """Every library is resolved, and those not in `bundled` are the system's runtimes."""
    assert [name for name, target in libraries.items() if target is None] == []
    others = [name for name in libraries if name not in bundled]
    assert [name for name in others if not SYSTEM_RUNTIMES.fullmatch(name)] == []


def test_the_wheel_carries_its_libraries_and_is_tagged_manylinux(wheel):
    tag = python_tag(WHEEL_PYTHON)
    match = re.fullmatch(rf"tessellon-[\d.]+-{tag}-{tag}-manylinux_2_(\d+)_x86_64\.whl", wheel.name)
    assert match, wheel.name
    # glibc 2.34 and the libstdc++ of GCC 11 (RHEL 9) suffice; `auditwheel
    # show` names the symbol versions that ask for more.
    assert int(match[1]) <= 34, wheel.name
    with zipfile.ZipFile(wheel) as archive:
        native = sorted(
            name for name in archive.namelist() if not name.endswith("/") and archive.read(name)[:4] == b"\x7fELF"
        )
    assert len(native) == 4, native
    tool, extension, libpcre2, libyaml = native
    assert re.fullmatch(rf"tessellon\.cpython-{tag[2:]}-x86_64-linux-gnu\.so", extension)
    # auditwheel renames each copy it grafts, so no system library of the
    # same name can stand in for it.
    assert re.fullmatch(r"tessellon\.libs/libpcre2-8-[0-9a-f]{8}\.so[.\d]+", libpcre2)
    assert re.fullmatch(r"tessellon\.libs/libyaml-0-[0-9a-f]{8}\.so[.\d]+", libyaml)
    # The tool stays a script of the wheel (no wrapper that would look for
    # it in the interpreter's site-packages, where a --target install does
    # not put it).
    assert re.fullmatch(r"tessellon-[\d.]+\.data/scripts/tessellon", tool)


def test_the_installed_extension_resolves_libyaml_and_pcre2_inside_the_package(installation):
    [extension] = installation.site.glob("tessellon.cpython-*.so")
    libraries = ldd(extension)
    bundled = {}
    for what, pattern in BUNDLED.items():
        [name] = [name for name in libraries if pattern.match(name)]
        assert Path(libraries[name]).parent == installation.site / "tessellon.libs", (what, libraries[name])
        bundled[name] = libraries[name]
    assert_only_runtimes_besides(libraries, bundled)


# Imports the module, answers the example, and says which files the
# process mapped for libyaml and PCRE2.
MODULE_ANSWER = f"""
import json, tessellon
settings = {SETTINGS!r}
answer = {{
    "module": tessellon.__file__,
    "pillar": tessellon.ext_pillar({NODE!r}, **settings),
    "node_top": tessellon.top({NODE!r}, **settings),
    "top": tessellon.top(None, **settings),
}}
with open("/proc/self/maps") as maps:
    answer["mapped"] = sorted({{line.split()[-1] for line in maps if "libyaml" in line or "libpcre2" in line}})
print(json.dumps(answer))
"""


def development_module_answer():
    """The development build's answer (build/src/python), or None when it is not built."""
    if not list((REPO / "build" / "src" / "python").glob(f"tessellon.cpython-{python_tag(sys.executable)[2:]}-*.so")):
        return None
    return json.loads(
        run([sys.executable, "-c", MODULE_ANSWER], clean_env(PYTHONPATH=str(REPO / "build" / "src" / "python")))
    )


def test_the_installed_module_loads_the_bundled_libraries_and_answers_the_example(installation):
    answer = installation.python_answer(MODULE_ANSWER)
    assert Path(answer["module"]).parent == installation.site
    libs = installation.site / "tessellon.libs"
    assert [Path(path).parent for path in answer["mapped"]] == [libs, libs]
    pillar = answer["pillar"]
    assert pillar["motd"] == "lb1.stage.example.org (staging), run by Example Corp"
    assert pillar["haproxy"]["backends"] == {
        "web2.stage.example.org": "10.1.8.12",
        "web1.stage.example.org": "10.1.8.11",
    }
    assert pillar["__layrix__"]["classes"] == [
        "common", "role.base", "service.haproxy", ".base", "role.lb", "env.stage", "site.ams"
    ]
    assert answer["node_top"] == {"staging": ["openssh", "chrony", "node_exporter", "haproxy"]}
    assert sorted(answer["top"]) == ["production", "staging"]
    development = development_module_answer()
    if development is not None:
        for key in ("pillar", "node_top", "top"):
            assert answer[key] == development[key], key


def development_tool():
    configured = os.environ.get("TESSELLON_CLI")
    built = Path(configured) if configured else REPO / "build" / "src" / "cli" / "tessellon"
    return built if built.is_file() else None


def tool_arguments(*command):
    arguments = ["-b", EXAMPLE]
    for mapping in MAPPINGS:
        arguments += ["--class-mapping", mapping]
    return [*arguments, *command]


def test_the_installed_tool_runs_on_its_own_and_answers_as_the_module(installation):
    libraries = ldd(installation.tool)
    assert [name for name in libraries if any(p.match(name) for p in BUNDLED.values())] == []  # linked in
    assert_only_runtimes_besides(libraries, {})
    assert run([installation.tool, "--help"], clean_env()).startswith("Usage: tessellon ")
    answer = installation.python_answer(MODULE_ANSWER)
    for command, expected in [(["node", NODE], answer["pillar"]), (["top"], answer["top"])]:
        assert json.loads(run([installation.tool, "--json", *tool_arguments(*command)], clean_env())) == expected
        development = development_tool()
        if development is not None:
            assert run([installation.tool, *tool_arguments(*command)], clean_env()) == run(
                [development, *tool_arguments(*command)], clean_env()
            )


def test_salt_finds_the_plugins_of_the_installed_package(installation):
    found = installation.python_answer(
        "import importlib.metadata, importlib.util, json\n"
        "print(json.dumps({\n"
        "    'entry_points': [(e.name, e.value) for e in importlib.metadata.entry_points(group='salt.loader')],\n"
        "    'pillar': importlib.util.find_spec('tessellon_salt.pillar.tessellon').origin,\n"
        "    'tops': importlib.util.find_spec('tessellon_salt.tops.tessellon').origin,\n"
        "}))"
    )
    assert found["entry_points"] == [["tessellon", "tessellon_salt"]]
    for kind in ("pillar", "tops"):
        assert Path(found[kind]) == installation.site / "tessellon_salt" / kind / "tessellon.py"


SALT_CALL = Path(sys.executable).parent / "salt-call"


@pytest.fixture(scope="module")
def extras_folder(tmp_path_factory, wheel):
    """The wheel installed as `salt-pip` installs it, for the Salt of the
    test's own interpreter (make test installs it)."""
    if python_version(WHEEL_PYTHON) != sys.version_info[:2]:
        pytest.skip(f"Salt runs on Python {sys.version_info[0]}.{sys.version_info[1]}, the wheel is for another")
    if not SALT_CALL.is_file():
        pytest.skip("Salt is not installed (make test installs it)")
    return installed("target", tmp_path_factory, wheel)


def test_salt_call_serves_the_example_from_the_extras_folder(extras_folder, tmp_path):
    env = clean_env(PYTHONPATH=str(extras_folder.site))
    # Salt's interpreter finds the installed package before anything of its own.
    found = json.loads(
        run(
            [
                sys.executable,
                "-c",
                "import json, tessellon, tessellon_salt\n"
                "print(json.dumps([tessellon.__file__, tessellon_salt.__file__]))",
            ],
            env,
        )
    )
    assert [Path(path).parent for path in found] == [extras_folder.site, extras_folder.site / "tessellon_salt"]
    (tmp_path / "states").mkdir()
    config = {
        "id": NODE,
        "file_client": "local",
        "root_dir": str(tmp_path / "root"),
        "file_roots": {"base": [str(tmp_path / "states")]},
        "pillar_roots": {"base": [str(tmp_path / "states")]},
        "ext_pillar": [{"tessellon": SETTINGS}],
        "master_tops": {"tessellon": SETTINGS},
    }
    (tmp_path / "minion").write_text(yaml.safe_dump(config))

    def salt_call(*args):
        out = run([SALT_CALL, "--local", "-c", tmp_path, *args, "--out", "json", "--log-level", "quiet"], env)
        return json.loads(out)["local"]

    answer = extras_folder.python_answer(MODULE_ANSWER)
    assert salt_call("pillar.items", "unmask=True") == answer["pillar"]
    assert salt_call("state.show_top") == answer["node_top"]
