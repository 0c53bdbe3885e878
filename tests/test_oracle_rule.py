"""A test whose oracle is missing skips on a developer's machine and fails
where DR_REQUIRE_ORACLES=1 (CI), so that CI cannot pass having compared
nothing."""

import pytest

from support import REQUIRE_ORACLES, ROOT, oracle_missing


@pytest.mark.parametrize("setting, outcome", [
    (None, pytest.skip.Exception),
    ("0", pytest.skip.Exception),
    ("1", pytest.fail.Exception),
], ids=["unset", "off", "required"])
def test_a_missing_oracle_skips_unless_required(monkeypatch, setting, outcome):
    if setting is None:
        monkeypatch.delenv(REQUIRE_ORACLES, raising=False)
    else:
        monkeypatch.setenv(REQUIRE_ORACLES, setting)
    with pytest.raises(outcome) as stopped:
        oracle_missing("the shared data is absent")
    assert "the shared data is absent" in str(stopped.value)


def test_only_ci_requires_oracles():
    # The CI entry point sets the variable; the Makefile, which developers
    # run, must not.
    assert f"export {REQUIRE_ORACLES}=1" in (ROOT / ".ci" / "run").read_text()
    assert REQUIRE_ORACLES not in (ROOT / "Makefile").read_text()
