#!/usr/bin/env bash
# Builds the library and its tool and runs the demonstration: a simulated
# camera core measured end to end against its ground truth. Arguments go to
# `qzrad demo` (see `build/tools/qzrad demo --help`).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target qzrad_tool >/dev/null
exec build/tools/qzrad demo "$@"
