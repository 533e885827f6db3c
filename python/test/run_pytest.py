"""Run one pytest file of the Python package's tests; exit 77 (skipped) when numpy or pytest
is missing (VELTRANE_WITH_NUMPY=1 scripts/install-deps installs them)."""
import sys

try:
    import numpy  # noqa: F401  pylint: disable=unused-import
    import pytest
except ImportError as err:
    print(f"{err}: skipping (scripts/install-deps installs python3-numpy and python3-pytest)")
    sys.exit(77)

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]]))
