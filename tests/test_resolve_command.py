"""The resolve command (examples/resolve_example.py, `make demo`) with
requirements of one's own: how they are read, how the roots' versions are
chosen, --tree, and the exit status of arguments it cannot use."""

import asyncio
import io
import json
import subprocess
import sys
from pathlib import Path

import pytest

from tarnwel_master.resolve_command.requirements import UsageError, parse_requirements

ROOT = Path(__file__).resolve().parent.parent
COMMAND = ROOT / "examples" / "resolve_example.py"


def command(*args):
    return subprocess.run([sys.executable, str(COMMAND), *args], capture_output=True, text=True, timeout=120)


def write_index(index_dir, releases):
    """``releases``: {name: {version: [Requires-Dist lines]}} as a folder index."""
    for name, versions in releases.items():
        for version, requires in versions.items():
            folder = index_dir / name
            folder.mkdir(parents=True, exist_ok=True)
            lines = [f"Name: {name}", f"Version: {version}"] + [f"Requires-Dist: {line}" for line in requires]
            (folder / f"{version}.METADATA").write_text("\n".join(lines) + "\n", encoding="utf-8")
    return index_dir


@pytest.fixture
def index_dir(tmp_path):
    return write_index(tmp_path / "index", {
        "app": {"1.0": ["lib>=1", "broken", "extra-only; extra == 'x'"]},
        "tool": {"1.0": ["lib<2"], "2.0b1": []},
        "lib": {"1.0": ["leaf"], "2.0": ["leaf"], "3.0rc1": []},
        "broken": {"1.0": ["not a requirement (("]},
        "leaf": {"1.0": []},
    })


# --- reading requirements ---------------------------------------------------


@pytest.mark.parametrize(
    "text, name, version_spec, extras",
    [
        ("flask", "flask", "", ()),
        ("django>=4", "django", ">=4", ()),
        ("Django >= 4, < 6", "Django", "<6,>=4", ()),
        ("sqlalchemy[asyncio]", "sqlalchemy", "", ("asyncio",)),
        ("requests[socks,security]==2.31.0", "requests", "==2.31.0", ("security", "socks")),
        ("six; python_version >= '3'", "six", "", ()),
    ],
)
def test_a_requirement_becomes_a_root(text, name, version_spec, extras):
    (root,), skipped = parse_requirements([text])

    assert (root.name, root.version_spec, root.extras) == (name, version_spec, extras)
    assert skipped == []


def test_a_requirement_whose_marker_excludes_this_environment_is_skipped():
    roots, skipped = parse_requirements(["six; python_version < '3'", "idna"])

    assert [root.name for root in roots] == ["idna"]
    assert [root.text for root in skipped] == ["six; python_version < '3'"]


@pytest.mark.parametrize(
    "args, message",
    [
        (["requests[["], "invalid requirement 'requests[[': Expected matching RIGHT_BRACKET"),
        (["django>=>4"], "invalid requirement 'django>=>4':"),
        (["pip @ https://example.invalid/pip.whl"], "direct references (name @ URL) are not supported"),
        (["--index-url", "ftp://example.invalid/simple/", "flask"], "invalid index URL 'ftp://example.invalid/simple/'"),
        (["--index-url", "http://", "flask"], "invalid index URL 'http://'"),
        (["--index-dir", "/nonexistent/index", "flask"], "invalid index folder '/nonexistent/index': not a directory"),
    ],
)
def test_an_argument_it_cannot_use_is_one_line_and_exit_status_2(args, message):
    done = command(*args)

    assert done.returncode == 2
    assert done.stdout == ""
    assert done.stderr.count("\n") == 1 and message in done.stderr, done.stderr


def test_parse_errors_are_usage_errors():
    with pytest.raises(UsageError, match="invalid requirement"):
        parse_requirements(["a b c"])


# --- choosing the roots' versions and resolving -----------------------------


def test_each_root_takes_the_version_the_resolver_would_choose(dr, index_dir):
    done = command("--index-dir", str(index_dir), "--json", "lib>=1", "tool", "packaging")

    result = json.loads(done.stdout)  # nothing but JSON on standard output
    roots = [(p["spec"]["name"], p["spec"]["version"], p["spec"]["from_dist"]) for p in result["packages"] if p["is_direct"]]
    from importlib.metadata import version

    # lib: newest stable (not 3.0rc1); tool: 1.0 (not 2.0b1); packaging: the installed one.
    assert roots == [("lib", "2.0", False), ("tool", "1.0", False), ("packaging", version("packaging"), True)]
    assert result["conflicts"] == [
        {"package": "lib", "existing_version": "2.0", "requested_version": "1.0", "requested_by": "tool"}
    ]
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize(
    "requirement, message",
    [
        ("nowhere", "error: cannot choose a version of nowhere: package 'nowhere' not found in the package index"),
        ("lib>5", "error: no stable release of lib matches >5"),
    ],
)
def test_a_root_without_a_version_fails_with_exit_status_1(index_dir, requirement, message):
    done = command("--index-dir", str(index_dir), "leaf", requirement)

    assert done.returncode == 1
    assert done.stdout == ""
    assert message in done.stderr


def test_the_tree_shows_who_asked_for_what_with_conflicts_and_errors(dr, index_dir):
    done = command("--index-dir", str(index_dir), "--tree", "app", "tool")

    tree, _, summary = done.stdout.partition("\n\n")
    lines = tree.splitlines()
    assert lines[:3] == ["app 1.0", "├── lib 2.0", "│   └── leaf 1.0"]
    assert lines[3].startswith("└── broken 1.0  ✗ error: invalid Requires-Dist 'not a requirement ((' in ")
    assert lines[4:] == ["tool 1.0", "└── lib 1.0  ✗ conflict: 2.0 kept"]
    assert "lib 1.0 requested by tool, but 2.0 was chosen first and is kept" in summary
    assert summary.rstrip().endswith("Resolution failed.")
    assert done.returncode == 1


def test_a_package_met_again_is_not_expanded_twice(dr, tmp_path):
    index = write_index(tmp_path / "index", {
        "a": {"1.0": ["shared"]},
        "b": {"1.0": ["shared"]},
        "shared": {"1.0": ["leaf"]},
        "leaf": {"1.0": []},
    })

    done = command("--index-dir", str(index), "--tree", "a", "b")

    assert done.stdout.split("\n\n")[0].splitlines() == [
        "a 1.0",
        "└── shared 1.0",
        "    └── leaf 1.0",
        "b 1.0",
        "└── shared 1.0  (see above)",
    ]
    assert done.returncode == 0


# --- the progress line --------------------------------------------------------


class Stream(io.StringIO):
    def __init__(self, terminal):
        super().__init__()
        self.terminal = terminal

    def isatty(self):
        return self.terminal


@pytest.mark.parametrize("terminal", [True, False], ids=["terminal", "pipe"])
def test_the_progress_line_is_drawn_on_a_terminal_only_and_cleared(index_dir, terminal):
    from tarnwel_master.business_layer.packages.package_index_client import PackageIndexClient
    from tarnwel_master.resolve_command.progress import progress_line

    stream = Stream(terminal)
    client = PackageIndexClient({"package_index_dir": str(index_dir)})

    async def work():
        async with progress_line(client, stream):
            await client.get_dependencies("app", "1.0")
            await asyncio.sleep(0.25)

    asyncio.run(work())

    if terminal:
        assert "\r\x1b[Kresolving: 1 packages read" in stream.getvalue()
        assert stream.getvalue().endswith("\r\x1b[K")  # nothing left on the line afterwards
    else:
        assert stream.getvalue() == ""
