#!/usr/bin/env bash
# Times the database run against the floors set by the database itself, and measures the
# verifier's own CPU per row.
#
#   bench/database.sh BUILD_DIR [ROWS] [ROUNDS] [SHAPE]
#
# Starts a private PostgreSQL, writes one pre-tenancy chain of ROWS rows (default 1,000,000:
# 1,000 legacy rows, their checkpoint, current rows, an epoch seal), then
# runs ROUNDS times (default 3, at least 3), one right after the other:
# `audit-verify --epoch pre-tenancy`; psql copying the rows of the same chain query to its
# standard output (thrown away); and the server alone running
# `COPY (chain query) TO '/dev/null'`, in text and in binary format. Prints each round, then
# the medians, the medians of the per-round ratios of the verifier's wall time to each floor,
# the verifier's CPU (user + system) per row and its peak memory. The server's binary COPY to
# /dev/null makes exactly the rows the verifier reads and sends them nowhere: its ratio to
# psql COPY is printed as the ratio a client that cost nothing would reach with the server's
# settings as they are (the verifier turns JIT compilation off for its own transaction).
# bench_chain_read_floor, when built, reads the chain as the verifier does and does no work on
# the rows: its ratio to psql COPY is the floor of any client of that read path.
# SHAPE chooses the current rows' JSON columns: `realistic` (the default) as the platform
# writes them, objects of 3 to 10 members, nested, with short arrays and 16- and 17-digit
# floats; `padding` the plain fixed objects with one long string of 200 characters in the
# metadata. Both make rows of about 600 bytes.
# Targets: at most 2.0 µs of CPU per row, ratios at most 0.85 (psql) and 1.10 (server).
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR [ROWS] [ROUNDS] [realistic|padding]}" && pwd)
rows=${2:-1000000}
rounds=${3:-3}
shape=${4:-realistic}
(( rounds >= 3 )) || { echo "$0: ROUNDS must be at least 3" >&2; exit 2; }
case $shape in
  realistic) shape_flags=(--shape realistic) ;;
  padding) shape_flags=(--padding 200) ;;
  *) echo "$0: SHAPE must be realistic or padding" >&2; exit 2 ;;
esac
source "$(dirname "$0")/lib.sh"
bench_start_postgres
echo "seeding $rows rows of the $shape shape..."
"$build/seed-audit-log" --url "$url" --master "$master" --rows "$rows" "${shape_flags[@]}"
psql -q "$url" -c "VACUUM ANALYZE action_logs"
psql -qAt "$url" -c "SELECT 'rows of ' || avg(octet_length(t::text))::int || ' bytes on average as text'
  FROM action_logs t"

# The verifier's chain query, its argument (NULL for the pre-tenancy chain) written in.
query="SELECT id, entity_type, COALESCE(entity_id, ''), action, actor,
       before_state::text, after_state::text, metadata::text, result::text, COALESCE(error_msg, ''),
       prev_hash, hash, key_version, canon_version, created_at, COALESCE(workspace_id, '')
FROM action_logs WHERE epoch = 0 AND NULL::text IS NULL ORDER BY created_at ASC, id ASC"

for f in verify cpu rss psql server binary to_psql to_server free floor; do : >"$work/$f"; done
for ((i = 1; i <= rounds; i++)); do
  t0=$(now)
  (cd "$work" && env -i PATH="$PATH" SORRELBAY_DATABASE_URL="$url" SORRELBAY_SECRET_KEY="$master" \
    /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "$build/audit-verify" --epoch pre-tenancy \
    >"$work/out.txt")
  t1=$(now)
  psql -q "$url" -c "COPY ($query) TO STDOUT" >/dev/null
  t2=$(now)
  psql -q "$url" -c "COPY ($query) TO '/dev/null'"
  t3=$(now)
  psql -q "$url" -c "COPY ($query) TO '/dev/null' (FORMAT binary)"
  t4=$(now)
  floor=""
  if [[ -x $build/bench_chain_read_floor ]]; then
    "$build/bench_chain_read_floor" "$url" >/dev/null
    f=$(echo "$(now) - $t4" | bc -l)
    echo "$f / ($t2 - $t1)" | bc -l >>"$work/floor"
    floor=$(printf ', read floor %.2f s' "$f")
  fi
  v=$(echo "$t1 - $t0" | bc -l)
  p=$(echo "$t2 - $t1" | bc -l)
  s=$(echo "$t3 - $t2" | bc -l)
  b=$(echo "$t4 - $t3" | bc -l)
  read -r user sys rss <"$work/time.txt"
  cpu=$(echo "($user + $sys) * 1000000 / $rows" | bc -l)
  echo "$v" >>"$work/verify"
  echo "$p" >>"$work/psql"
  echo "$s" >>"$work/server"
  echo "$b" >>"$work/binary"
  echo "$b / $p" | bc -l >>"$work/free"
  echo "$cpu" >>"$work/cpu"
  echo "$rss" >>"$work/rss"
  echo "$v / $p" | bc -l >>"$work/to_psql"
  echo "$v / $s" | bc -l >>"$work/to_server"
  printf 'round %d: audit-verify %.2f s (%.2f s user, %.2f s system: %.2f µs/row), psql COPY %.2f s, server COPY to /dev/null %.2f s (binary %.2f s)%s\n' \
    "$i" "$v" "$user" "$sys" "$cpu" "$p" "$s" "$b" "$floor"
done
cat "$work/out.txt"
printf 'medians: audit-verify %.2f s, psql COPY %.2f s, server COPY %.2f s (binary %.2f s)\n' \
  "$(median <"$work/verify")" "$(median <"$work/psql")" "$(median <"$work/server")" \
  "$(median <"$work/binary")"
printf 'ratio to psql COPY:   %.2f (median of %d rounds; target at most 0.85)\n' \
  "$(median <"$work/to_psql")" "$rounds"
printf 'ratio to server COPY: %.2f (median of %d rounds; target at most 1.10)\n' \
  "$(median <"$work/to_server")" "$rounds"
printf 'free client to psql:  %.2f (server binary COPY to /dev/null / psql COPY, median)\n' \
  "$(median <"$work/free")"
if [[ -s $work/floor ]]; then
  printf 'read floor to psql:   %.2f (reading the rows as the verifier does, no work on them, median)\n' \
    "$(median <"$work/floor")"
fi
printf 'CPU per row:          %.2f µs user + system (median; target at most 2.0)\n' \
  "$(median <"$work/cpu")"
printf 'peak RSS:             %.1f MiB (largest of the runs)\n' \
  "$(sort -g "$work/rss" | tail -1 | awk '{ print $1 / 1024 }')"
