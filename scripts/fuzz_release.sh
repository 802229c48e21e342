#!/usr/bin/env bash
# Fuzzing for a release: every libFuzzer target (scripts/fuzz.sh: clang,
# AddressSanitizer + UndefinedBehaviorSanitizer) for an hour or ten million
# executions, whichever comes first, as many side by side as there are cores.
# The executions, time and coverage of each target go into docs/fuzzing.md
# (the table between the markers there is replaced), with the machine and
# the commit. A failure is reported and the script exits non-zero; the
# failing input is in build-fuzz/findings/<target>/.
#   scripts/fuzz_release.sh [seconds per target] [executions per target]
# (defaults 3600 and 10000000). The kept corpus is left as it is unless
# QZ_FUZZ_KEEP=1.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-3600}
runs=${2:-10000000}
doc=docs/fuzzing.md
status=0
rm -f build-fuzz/result_*
QZ_FUZZ_KEEP=${QZ_FUZZ_KEEP:-0} QZ_FUZZ_RUNS=$runs ./scripts/fuzz.sh "$secs" || status=$?

cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
table=$(mktemp)
{
  echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC') on commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)," \
       "limits ${secs} s or ${runs} executions per target, $(nproc) cores ($cpu), targets side by side" \
       "${QZ_FUZZ_JOBS:-$(nproc)} at a time."
  echo
  echo "| target | executions | seconds | executions/s | coverage (cov) | features (ft) | corpus | result |"
  echo "|---|---:|---:|---:|---:|---:|---:|---|"
  for f in build-fuzz/result_*; do
    read -r t execs took cov ft corp failed <"$f"
    rate=$((took > 0 ? execs / took : execs))
    printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$t" "$execs" "$took" "$rate" "$cov" "$ft" "$corp" \
      "$([[ $failed == 0 ]] && echo "no failure" || echo "FAILED, see build-fuzz/findings/$t")"
  done
} >"$table"
begin='<!-- fuzz_release table: begin -->' end='<!-- fuzz_release table: end -->'
if [[ ! -f $doc ]] || ! grep -qF "$begin" "$doc"; then
  printf '\n%s\n%s\n' "$begin" "$end" >>"$doc"
fi
awk -v begin="$begin" -v end="$end" -v table="$table" '
  $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
  $0 == end { skip = 0 }
  !skip { print }' "$doc" >"$doc.new"
mv "$doc.new" "$doc"
rm -f "$table"
echo "table written to $doc"
exit $status
