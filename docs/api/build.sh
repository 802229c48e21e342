#!/usr/bin/env bash
# Builds the reference documentation into <build>/docs (default build/docs):
# Doxygen for the C interface and the C++ host library (cpp/), Sphinx with
# autodoc for the Python package as built in <build>/python (python/). Any
# warning of either fails the build.
#   docs/api/build.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
out=$build/docs
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
python=${python:-/usr/bin/python3}
version=$(sed -n 's/^project(qzrad VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [[ ! -d $build/python/qzrad ]]; then
  echo "docs/api/build.sh: no Python package in $build/python (build the qzrad_python target first)" >&2
  exit 1
fi
rm -rf "$out/cpp" "$out/python"
mkdir -p "$out"
QZRAD_VERSION=$version QZRAD_DOCS_OUT=$out doxygen docs/api/Doxyfile
PYTHONPATH=$build/python "$python" -m sphinx -W --keep-going -q -b html -d "$out/.doctrees" docs/api/python "$out/python"
echo "reference documentation: $out/cpp/index.html, $out/python/index.html"
