#!/usr/bin/env bash
# Times archive verification against the floor of merely reading the same file:
# decompressing it and hashing the tar stream (gzip -dc FILE | sha256sum).
#
#   bench/archive.sh BUILD_DIR [ROWS] [RUNS]
#
# Writes an archive of ROWS rows (default 1,000,000) of about 500 bytes each, then runs both
# commands RUNS times (default 3), alternating, and prints the best time of each and their
# ratio. The target is a ratio of at most 1.5.
set -euo pipefail

build=${1:?usage: bench/archive.sh BUILD_DIR [ROWS] [RUNS]}
rows=${2:-1000000}
runs=${3:-3}
av="$build/audit-verify"
make_archive="$build/make-archive"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/bench.tar.gz"

"$make_archive" --out "$file" --rows "$rows" --segment-rows 10000 --row-padding 183 \
  --key-name "bench key"
pub=$("$make_archive" --public-key --key-name "bench key")
raw=$(gzip -dc "$file" | wc -c)
echo "archive: $rows rows, $(stat -c %s "$file") bytes compressed, $raw bytes of tar"

now() { date +%s.%N; }
best_av=""
best_floor=""
for ((i = 0; i < runs; i++)); do
  t0=$(now)
  "$av" --archive "$file" --public-key "$pub" > /dev/null
  t1=$(now)
  gzip -dc "$file" | sha256sum > /dev/null
  t2=$(now)
  a=$(echo "$t1 - $t0" | bc -l)
  f=$(echo "$t2 - $t1" | bc -l)
  if [[ -z $best_av ]] || (( $(echo "$a < $best_av" | bc -l) )); then best_av=$a; fi
  if [[ -z $best_floor ]] || (( $(echo "$f < $best_floor" | bc -l) )); then best_floor=$f; fi
done
printf 'audit-verify --archive:   %.3f s\n' "$best_av"
printf 'gzip -dc | sha256sum:     %.3f s\n' "$best_floor"
printf 'ratio:                    %.2f (target at most 1.50)\n' "$(echo "$best_av / $best_floor" | bc -l)"
