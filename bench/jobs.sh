#!/usr/bin/env bash
# Times the all-chains database run with --jobs 1 against --jobs 2, in one run.
#
#   bench/jobs.sh BUILD_DIR [PAIRS]
#
# Starts a private PostgreSQL and writes one pre-tenancy chain of 1,000,000 rows and 20
# workspace chains of 50,000 rows each, then runs `audit-verify --jobs 1` and
# `audit-verify --jobs 2` alternately, PAIRS times each (default 3, at least 3), checks that
# both print the same report line, and prints each run's time, the median of each and the
# speed-up (median of --jobs 1 over median of --jobs 2). The target is a speed-up of at
# least 1.3.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR [PAIRS]}" && pwd)
pairs=${2:-3}
(( pairs >= 3 )) || { echo "$0: PAIRS must be at least 3" >&2; exit 2; }
source "$(dirname "$0")/lib.sh"
bench_start_postgres
echo "seeding 1,000,000 + 20 x 50,000 rows..."
"$build/seed-audit-log" --url "$url" --master "$master" --rows 1000000 \
  --workspaces 20 --workspace-rows 50000
psql -q "$url" -c "VACUUM ANALYZE action_logs"

run() {
  (cd "$work" && env -i PATH="$PATH" SORRELBAY_DATABASE_URL="$url" SORRELBAY_SECRET_KEY="$master" \
    "$build/audit-verify" --jobs "$1" >"$work/out-$1.txt")
}

: >"$work/t1"
: >"$work/t2"
for ((i = 1; i <= pairs; i++)); do
  t0=$(now); run 1; t1=$(now); run 2; t2=$(now)
  a=$(echo "$t1 - $t0" | bc -l)
  b=$(echo "$t2 - $t1" | bc -l)
  echo "$a" >>"$work/t1"
  echo "$b" >>"$work/t2"
  printf 'pair %d: --jobs 1 %.2fs, --jobs 2 %.2fs\n' "$i" "$a" "$b"
  cmp -s "$work/out-1.txt" "$work/out-2.txt" || { echo "report lines differ" >&2; exit 1; }
done
cat "$work/out-1.txt"
m1=$(median <"$work/t1")
m2=$(median <"$work/t2")
printf 'median: --jobs 1 %.2fs, --jobs 2 %.2fs, speed-up %.2f (target at least 1.30)\n' \
  "$m1" "$m2" "$(echo "$m1 / $m2" | bc -l)"
