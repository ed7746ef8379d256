#!/usr/bin/env bash
# Times the database run against the floor set by the database itself.
#
#   bench/database.sh BUILD_DIR [ROWS]
#
# Starts a private PostgreSQL, writes one pre-tenancy chain of ROWS rows (default 1,000,000:
# 1,000 legacy rows, their checkpoint, current rows, an epoch seal), then times, alternately
# and three times each, `audit-verify --epoch pre-tenancy` and psql copying the rows of the
# same chain query to /dev/null. Prints the best time of each, their ratio, and the verifier's
# peak memory.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR [ROWS]}" && pwd)
rows=${2:-1000000}
src=$(cd "$(dirname "$0")/.." && pwd)
master=bench-master-secret-0123456789abcdef

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  "$src/scripts/pg-throwaway" stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

url=$("$src/scripts/pg-throwaway" start "$work/pg")
echo "seeding $rows rows..."
"$build/seed-audit-log" --url "$url" --master "$master" --rows "$rows"
psql -q "$url" -c "VACUUM ANALYZE action_logs"

# The verifier's chain query, its argument (NULL for the pre-tenancy chain) written in.
query="SELECT id, entity_type, COALESCE(entity_id, ''), action, actor,
       before_state::text, after_state::text, metadata::text, result::text, COALESCE(error_msg, ''),
       prev_hash, hash, key_version, canon_version, created_at, COALESCE(workspace_id, '')
FROM action_logs WHERE epoch = 0 AND NULL::text IS NULL ORDER BY created_at ASC, id ASC"

now() { date +%s.%N; }
best_psql=999999
best_verify=999999
for run in 1 2 3; do
  t0=$(now)
  psql -q "$url" -c "COPY ($query) TO STDOUT" >/dev/null
  t1=$(now)
  (cd "$work" && env -i PATH="$PATH" SORRELBAY_DATABASE_URL="$url" SORRELBAY_SECRET_KEY="$master" \
    /usr/bin/time -v -o "$work/time.txt" "$build/audit-verify" --epoch pre-tenancy >"$work/out.txt")
  t2=$(now)
  p=$(echo "$t1 - $t0" | bc -l)
  v=$(echo "$t2 - $t1" | bc -l)
  printf 'run %d: psql %.2fs, audit-verify %.2fs\n' "$run" "$p" "$v"
  best_psql=$(echo "if ($p < $best_psql) $p else $best_psql" | bc -l)
  best_verify=$(echo "if ($v < $best_verify) $v else $best_verify" | bc -l)
done
cat "$work/out.txt"
grep 'Maximum resident set size' "$work/time.txt"
printf 'best: psql %.2fs, audit-verify %.2fs, ratio %.2f\n' "$best_psql" "$best_verify" \
  "$(echo "$best_verify / $best_psql" | bc -l)"
