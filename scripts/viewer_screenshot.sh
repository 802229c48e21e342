#!/bin/sh
# Remakes the README's picture of the viewer, docs/viewer.png, from a real
# `qzrad view --simulate` in the system's headless Chromium (puppeteer-core
# from tests/view's lock file, installed into WORKDIR/node by npm ci).
#   scripts/viewer_screenshot.sh [QZRAD_TOOL [OUT.png]]
# Defaults: build/tools/qzrad and docs/viewer.png. Takes about 70 s (the
# trend fills its last minute). Look at the
# picture before committing it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build/tools/qzrad}
out=${2:-$root/docs/viewer.png}
[ -x "$tool" ] || { echo "error: $tool is not an executable qzrad (build first, or name it)" >&2; exit 1; }
command -v node >/dev/null || { echo "error: node is not installed" >&2; exit 1; }
command -v chromium >/dev/null || command -v chromium-browser >/dev/null || [ -n "${QZRAD_CHROMIUM:-}" ] ||
  { echo "error: chromium is not installed (or name it with QZRAD_CHROMIUM)" >&2; exit 1; }
work=${QZRAD_SHOT_WORK:-$root/build/viewer-screenshot}
case $out in /*) ;; *) out=$(pwd)/$out ;; esac
QZ_SHOT_OUT=$out exec "$root/tests/view/run_browser_test.sh" ../../scripts/viewer_screenshot.cjs "$tool" "$work"
