#!/usr/bin/env bash
# Builds the library and its tool and runs the demonstration: a simulated
# camera core measured end to end.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
if [ -x build/tools/qzrad ]; then
  exec build/tools/qzrad demo "$@"
fi
exec build/examples/qzrad_quick_start
