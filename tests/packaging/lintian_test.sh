#!/usr/bin/env bash
# Debian's lintian on the built package: no error, and no warning without an
# override in the package that says why. Usage: lintian_test.sh BUILD_DIR
set -euo pipefail
build=$1
command -v lintian >/dev/null || { echo "skipped: no lintian (scripts/setup installs it)"; exit 77; }
deb=$(ls -t "$build"/trvserver_*.deb | head -n 1)
[ -f "$deb" ] || { echo "FAIL: no package in $build" >&2; exit 1; }
lintian --fail-on error,warning --tag-display-limit 0 --display-level '>=warning' "$deb"
echo "lintian ok: $(basename "$deb")"
