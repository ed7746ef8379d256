#!/usr/bin/env bash
# Times archive verification against the floor of merely reading the same file:
# decompressing it and hashing the tar stream (gzip -dc FILE | sha256sum).
#
#   bench/archive.sh BUILD_DIR [ROWS] [PAIRS]
#
# Writes an archive of ROWS rows (default 1,000,000) of about 480 bytes each, with nested
# metadata and fractional numbers, in segments of ROWS/100 rows (100 attestations). Then runs
# both commands PAIRS times (default 5, at least 3), one right after the other, and prints
# the median of each, the median of the per-pair ratios and the verifier's peak memory.
# Targets: a ratio of at most 0.50 and at most 32 MiB.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build=${1:?usage: bench/archive.sh BUILD_DIR [ROWS] [PAIRS]}
rows=${2:-1000000}
pairs=${3:-5}
(( pairs >= 3 )) || pairs=3
av="$build/audit-verify"
make_archive="$build/make-archive"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/bench.tar.gz"

segment=$(( rows >= 100 ? rows / 100 : 1 ))
"$make_archive" --out "$file" --rows "$rows" --segment-rows "$segment" --nested-metadata \
  --row-padding 0 --key-name "bench key"
pub=$("$make_archive" --public-key --key-name "bench key")
rows_bytes=$(tar -xzOf "$file" rows.jsonl | wc -c)
echo "archive: $rows rows of $(( rows_bytes / rows )) bytes on average, $rows_bytes bytes of" \
  "rows.jsonl, $(stat -c %s "$file") bytes compressed"

: > "$work/av"; : > "$work/floor"; : > "$work/ratio"; : > "$work/rss"
for ((i = 0; i < pairs; i++)); do
  elapsed "$work/av" /usr/bin/time -f %M -o "$work/time.txt" \
    "$av" --archive "$file" --public-key "$pub" > "$work/out.txt"
  a=$elapsed
  elapsed "$work/floor" sh -c 'gzip -dc "$1" | sha256sum > /dev/null' sh "$file"
  f=$elapsed
  echo "$a / $f" | bc -l >> "$work/ratio"
  cat "$work/time.txt" >> "$work/rss"
  printf 'pair %d: audit-verify %.3f s, floor %.3f s\n' "$((i + 1))" "$a" "$f"
done
head -1 "$work/out.txt"
printf 'audit-verify --archive:   %.3f s (median)\n' "$(median < "$work/av")"
printf 'gzip -dc | sha256sum:     %.3f s (median)\n' "$(median < "$work/floor")"
printf 'ratio:                    %.2f (median of %d pairs; target at most 0.50)\n' "$(median < "$work/ratio")" "$pairs"
printf 'peak RSS:                 %.1f MiB (largest of the runs; target at most 32)\n' \
  "$(sort -g "$work/rss" | tail -1 | awk '{ print $1 / 1024 }')"
