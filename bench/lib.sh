# Shared by the benchmarks; sourced, not run.
#
#   bench_start_postgres   sets $src (the source tree), $master (the bench audit secret) and
#                          $work (a scratch folder, removed on exit), starts a private
#                          PostgreSQL in $work/pg and sets $url to its connection string
#   now                    the wall clock in seconds, with nanoseconds
#   median                 the median of the numbers on standard input, one per line
#   elapsed FILE CMD...    runs CMD, appends its wall time in seconds to FILE and leaves it
#                          in $elapsed

bench_start_postgres() {
  src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  master=bench-master-secret-0123456789abcdef
  work=$(mktemp -d)
  chmod 755 "$work"
  trap bench_cleanup EXIT
  url=$("$src/scripts/pg-throwaway" start "$work/pg")
}

bench_cleanup() {
  "$src/scripts/pg-throwaway" stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}

now() { date +%s.%N; }

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

elapsed() {
  local file=$1 t0
  shift
  t0=$(now)
  "$@"
  elapsed=$(echo "$(now) - $t0" | bc -l)
  echo "$elapsed" >> "$file"
}
