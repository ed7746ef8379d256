#!/usr/bin/env bash
# Times an incremental run against the full run it continues.
#
#   bench/incremental.sh BUILD_DIR [SCALE] [PAIRS]
#
# Starts a private PostgreSQL and writes a log of SCALE times (default 1) 5,000,000 rows:
# one workspace chain of 2,000,000 rows, 100 workspace chains of 30,000 rows, and a
# pre-tenancy chain of 10,000 rows (1,000 legacy rows, their checkpoint, an epoch seal), with
# the index on (epoch, workspace_id, created_at, id). The newest 1 % of every workspace chain
# is set aside. Then PAIRS times (default 3, at least 3), one right after the other: a full
# `audit-verify --state` run over the log without those rows, the rows appended (1 % new rows
# spread over the chains), and an `audit-verify --state --incremental` run. Prints each pair,
# the medians, the median of the per-pair ratios of the incremental run's wall time to the
# full run's (target at most 0.05), and the incremental run's peak memory.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR [SCALE] [PAIRS]}" && pwd)
scale=${2:-1}
pairs=${3:-3}
(( pairs >= 3 )) || { echo "$0: PAIRS must be at least 3" >&2; exit 2; }
source "$(dirname "$0")/lib.sh"
bench_start_postgres

big=$((2000000 * scale))
small=$((30000 * scale))
echo "seeding $((big + 100 * small + 10000)) rows..."
"$build/seed-audit-log" --url "$url" --master "$master" --rows 10000 \
  --workspaces 101 --workspace-rows "$small" --first-workspace-rows "$big"
# The newest 1 % of each workspace chain, set aside to be appended later.
psql -q "$url" <<'SQL'
CREATE TABLE tail AS
  SELECT * FROM (
    SELECT l.*, row_number() OVER w AS from_end, count(*) OVER (PARTITION BY workspace_id) AS n
    FROM action_logs l WHERE epoch = 1
    WINDOW w AS (PARTITION BY workspace_id ORDER BY created_at DESC, id DESC)) t
  WHERE from_end <= n / 100;
ALTER TABLE tail DROP COLUMN from_end, DROP COLUMN n;
SQL
psql -qAt "$url" -c "SELECT count(*) || ' rows set aside to append' FROM tail"

for f in full inc ratio rss; do : >"$work/$f"; done
run() {
  (cd "$work" && env -i PATH="$PATH" SORRELBAY_DATABASE_URL="$url" SORRELBAY_SECRET_KEY="$master" \
    /usr/bin/time -f '%M' -o "$work/time.txt" "$build/audit-verify" --quiet "$@")
}
for ((i = 1; i <= pairs; i++)); do
  psql -q "$url" -c "DELETE FROM action_logs WHERE id IN (SELECT id FROM tail)"
  psql -q "$url" -c "VACUUM ANALYZE action_logs"
  rm -f "$work/state.json"
  t0=$(now)
  run --state "$work/state.json" >"$work/full.txt"
  t1=$(now)
  psql -q "$url" -c "INSERT INTO action_logs SELECT * FROM tail"
  t2=$(now)
  run --state "$work/state.json" --incremental >"$work/inc.txt"
  t3=$(now)
  read -r rss <"$work/time.txt"
  f=$(echo "$t1 - $t0" | bc -l)
  n=$(echo "$t3 - $t2" | bc -l)
  echo "$f" >>"$work/full"
  echo "$n" >>"$work/inc"
  echo "$n / $f" | bc -l >>"$work/ratio"
  echo "$rss" >>"$work/rss"
  printf 'pair %d: full run %.2f s, incremental run %.2f s (ratio %.3f, %.1f MiB)\n' \
    "$i" "$f" "$n" "$(echo "$n / $f" | bc -l)" "$(echo "$rss / 1024" | bc -l)"
done
cat "$work/full.txt" "$work/inc.txt"
printf 'medians: full run %.2f s, incremental run %.2f s\n' \
  "$(median <"$work/full")" "$(median <"$work/inc")"
printf 'incremental to full: %.3f (median of %d pairs; target at most 0.05)\n' \
  "$(median <"$work/ratio")" "$pairs"
printf 'peak RSS of the incremental runs: %.1f MiB (largest)\n' \
  "$(sort -g "$work/rss" | tail -1 | awk '{ print $1 / 1024 }')"
