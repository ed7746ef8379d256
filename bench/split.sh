#!/usr/bin/env bash
# One large workspace chain read on one worker and on two.
#
#   bench/split.sh BUILD_DIR [ROWS] [PAIRS] [LAYOUT]
#
# Seeds a small pre-tenancy chain and one workspace chain of ROWS rows (default 2,000,000; the platform's row shape) with
# the index on (epoch, workspace_id, created_at, id), in a plain action_logs or (LAYOUT
# "partitioned") one range-partitioned by month with a default partition, then times
# `audit-verify --jobs 1` and `--jobs 2` in turn, PAIRS times (default 3). Prints each pair,
# the median ratio of the two-worker run's wall time to the one-worker run's (the goal is at
# most 1/1.3 = 0.77 on two cores), and checks that both runs print the same.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR [ROWS] [PAIRS] [LAYOUT]}" && pwd)
rows=${2:-2000000}
pairs=${3:-3}
layout=${4:-plain}
(( pairs >= 3 )) || { echo "$0: PAIRS must be at least 3" >&2; exit 2; }
source "$(dirname "$0")/lib.sh"
bench_start_postgres

if [[ $layout == partitioned ]]; then
  # The seeder creates a plain table; a partitioned one takes its place and its rows.
  "$build/seed-audit-log" --url "$url" --master "$master" --rows 1000 --legacy 10 \
    --workspaces 1 --workspace-rows "$rows" --shape realistic
  psql -q "$url" <<'SQL'
ALTER TABLE action_logs RENAME TO plain_logs;
CREATE TABLE action_logs (LIKE plain_logs INCLUDING DEFAULTS) PARTITION BY RANGE (created_at);
DO $$
DECLARE m date;
BEGIN
  FOR m IN SELECT generate_series(date_trunc('month', min(created_at)),
                                  date_trunc('month', max(created_at)), '1 month')::date
           FROM plain_logs LOOP
    EXECUTE format('CREATE TABLE %I PARTITION OF action_logs FOR VALUES FROM (%L) TO (%L)',
                   'action_logs_' || to_char(m, 'YYYYMM'), m, m + interval '1 month');
  END LOOP;
END $$;
CREATE TABLE action_logs_default PARTITION OF action_logs DEFAULT;
INSERT INTO action_logs SELECT * FROM plain_logs;
DROP TABLE plain_logs;
SQL
else
  "$build/seed-audit-log" --url "$url" --master "$master" --rows 1000 --legacy 10 \
    --workspaces 1 --workspace-rows "$rows" --shape realistic
fi
psql -q "$url" -c "SET client_min_messages = warning" -c "CREATE INDEX IF NOT EXISTS action_logs_chain_idx ON action_logs (epoch, workspace_id, created_at, id)"
psql -q "$url" -c "VACUUM ANALYZE action_logs"

run() {
  (cd "$work" && env -i PATH="$PATH" SORRELBAY_DATABASE_URL="$url" SORRELBAY_SECRET_KEY="$master" \
    "$build/audit-verify" "$@")
}
: >"$work/one"
: >"$work/two"
: >"$work/ratio"
for ((i = 1; i <= pairs; i++)); do
  elapsed "$work/one" run --jobs 1 >"$work/one.txt"
  a=$elapsed
  elapsed "$work/two" run --jobs 2 >"$work/two.txt"
  b=$elapsed
  cmp -s "$work/one.txt" "$work/two.txt" || { echo "$0: the runs printed different reports" >&2; exit 1; }
  echo "$b / $a" | bc -l >>"$work/ratio"
  printf 'pair %d: --jobs 1 %.2f s, --jobs 2 %.2f s\n' "$i" "$a" "$b"
done
printf '%s, %d rows: --jobs 2 / --jobs 1 median ratio %.3f (speed-up %.2fx)\n' "$layout" "$rows" \
  "$(median <"$work/ratio")" "$(echo "1 / $(median <"$work/ratio")" | bc -l)"
