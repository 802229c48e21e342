#!/bin/sh
# Runs a browser test script of the viewer: run_browser_test.sh SCRIPT FIXTURE WORKDIR
# puppeteer-core is installed with `npm ci` from the committed lock file into
# WORKDIR/node (never a downloaded browser: the system Chromium is used).
# Prints "SKIP: ..." and exits 0 only when node or Chromium is absent.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
script=$1 fixture=$2 work=$3
node=$(command -v node || true)
if [ -z "$node" ]; then echo "SKIP: node is not installed"; exit 0; fi
chromium=${QZRAD_CHROMIUM:-${CHROMIUM:-}}
if [ -n "$chromium" ] && [ ! -x "$chromium" ]; then echo "error: the Chromium named by QZRAD_CHROMIUM/CHROMIUM ($chromium) is not executable" >&2; exit 1; fi
[ -n "$chromium" ] || chromium=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$chromium" ]; then echo "SKIP: chromium is not installed"; exit 0; fi
mkdir -p "$work/node"
if [ ! -d "$work/node/node_modules/puppeteer-core" ] || ! cmp -s "$here/package-lock.json" "$work/node/package-lock.json"; then
  cp "$here/package.json" "$here/package-lock.json" "$work/node/"
  (cd "$work/node" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
QZ_VIEW_NODE_MODULES="$work/node/node_modules" QZRAD_CHROMIUM="$chromium" exec "$node" "$here/$script" "$fixture" "$work"
