"""The command-line snippets of README.md, run as written.

Every line of a `sh` block that runs the tool (in a transcript, the lines
after a `$ ` prompt; elsewhere every line) runs from the top of the
checkout and must succeed without a warning. The merge-request CI job runs
its script as the CI runner would (one bash session, stopping at the first
failing line) in a Git checkout of the example inventory whose `origin`
holds the target branch.

The tool comes from TESSELLON_CLI, as in test_cli.py, linked as
`tessellon` into a directory put first on PATH.
"""

import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest
import yaml

from test_cli import find_cli

REPO = Path(__file__).resolve().parents[2]
TARGET_BRANCH = "main"


def readme_blocks(language):
    """The text of every fenced block of README.md opened with ```language."""
    readme = (REPO / "README.md").read_text()
    return re.findall(rf"^```{language}\n(.*?)^```$", readme, flags=re.M | re.S)


def tool_commands():
    commands = []
    for block in readme_blocks("sh"):
        lines = block.splitlines()
        prompted = [line[2:] for line in lines if line.startswith("$ ")]
        commands += [line for line in prompted or lines if line.startswith("tessellon ")]
    return commands


def readme_ci_job():
    """The CI job of the README: (its name, its script lines)."""
    [(name, job)] = [
        (name, job)
        for block in readme_blocks("yaml")
        for name, job in (yaml.safe_load(block) or {}).items()
        if isinstance(job, dict) and "script" in job
    ]
    return name, job["script"]


@pytest.fixture
def tool_env(tmp_path):
    """The environment of a shell whose `tessellon` is the tool under test."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "tessellon").symlink_to(find_cli())
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([str(bin_dir), env.get("PATH", "")])
    return env


def assert_no_warning(result):
    """Neither stream holds a warning of the tool: `check`'s "warning: ..."
    lines on stdout, the log's "WARN ..." lines on stderr."""
    lines = (result.stdout + result.stderr).splitlines()
    assert [line for line in lines if line.lower().startswith("warn")] == []


@pytest.mark.parametrize("command", tool_commands(), ids=lambda command: " ".join(command.split()[-2:]))
def test_readme_tool_command_runs_clean(command, tool_env):
    result = subprocess.run(
        ["bash", "-c", command], cwd=REPO, env=tool_env, capture_output=True, text=True, timeout=120
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stderr == ""
    assert_no_warning(result)


def git(directory, *args):
    subprocess.run(["git", "-C", str(directory), *args], check=True, capture_output=True, text=True)


def replace_in(path, old, new):
    text = path.read_text()
    assert old in text
    path.write_text(text.replace(old, new))


EDITS = {
    "unchanged": lambda checkout: None,
    "value-changed": lambda checkout: replace_in(
        checkout / "classes/role/web.yml", "upstream_port: 8080", "upstream_port: 8081"
    ),
    "node-broken": lambda checkout: replace_in(
        checkout / "nodes/production/web1.prod.example.org.yml", "- site.ams", "- site.amsterdam"
    ),
}


@pytest.fixture
def merge_request(tmp_path, tool_env):
    """merge_request(edit) makes the example inventory the target branch of
    a repository `origin`, commits `edit` to a checkout of it, and runs the
    README's CI script there; returns the checkout and the result."""
    env = {
        **tool_env,
        "GIT_AUTHOR_NAME": "ci",
        "GIT_AUTHOR_EMAIL": "ci@example.org",
        "GIT_COMMITTER_NAME": "ci",
        "GIT_COMMITTER_EMAIL": "ci@example.org",
        "CI_MERGE_REQUEST_TARGET_BRANCH_NAME": TARGET_BRANCH,
    }

    def run(edit):
        origin = tmp_path / "origin"
        shutil.copytree(REPO / "examples" / "inventory", origin)
        subprocess.run(["git", "init", "-q", "-b", TARGET_BRANCH, str(origin)], check=True, env=env)
        git(origin, "add", ".")
        subprocess.run(["git", "-C", str(origin), "commit", "-qm", "inventory"], check=True, env=env)
        checkout = tmp_path / "checkout"
        subprocess.run(["git", "clone", "-q", str(origin), str(checkout)], check=True, env=env)
        EDITS[edit](checkout)
        subprocess.run(["git", "-C", str(checkout), "commit", "-qam", "change", "--allow-empty"], check=True, env=env)
        _, script = readme_ci_job()
        result = subprocess.run(
            ["bash", "-c", "set -eo pipefail\n" + "\n".join(script)],
            cwd=checkout,
            env=env,
            capture_output=True,
            text=True,
            timeout=300,
        )
        return checkout, result

    return run


@pytest.mark.parametrize(
    "edit,diff_text",
    [
        ("unchanged", "no differences\n"),
        ("value-changed", "5 nodes differ (5 changed, 0 added, 0 removed)\n"),
    ],
)
def test_readme_ci_job_passes_a_merge_request_that_merges(merge_request, edit, diff_text):
    checkout, result = merge_request(edit)
    assert result.returncode == 0, result.stdout + result.stderr
    assert_no_warning(result)
    diff = (checkout / "diff.txt").read_text()
    assert diff.endswith(diff_text)
    # check's summary, then the cat of diff.txt (git worktree says where HEAD is before them)
    assert result.stdout.endswith("\n12 nodes checked: 12 merged, 0 failed; 0 warnings\n" + diff)
    json.loads((checkout / "diff.json").read_text())


def test_readme_ci_job_fails_a_merge_request_that_breaks_a_node(merge_request):
    checkout, result = merge_request("node-broken")
    assert result.returncode == 1, result.stdout + result.stderr
    assert "error: node web1.prod.example.org: class 'site.amsterdam' not found\n" in result.stdout
    assert not (checkout / "diff.txt").exists()  # the job stopped at check
