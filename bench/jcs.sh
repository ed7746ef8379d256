#!/usr/bin/env bash
# Times the jcs tool against npm's `canonicalize` 5.1.0 on Node, each as a whole process.
#
#   bench/jcs.sh BUILD_DIR [OBJECTS] [PAIRS] [SHAPE]
#
# Installs the npm package into a scratch folder (removed afterwards), writes a JSON array
# of OBJECTS (default 150,000) audit-row-like objects (members out of order, blanks, nested
# state and metadata objects, escapes and non-ASCII text), then
# runs `jcs < FILE > OUT` and `node` (JSON.parse + canonicalize + write) PAIRS times (default 3,
# at least 3), one right after the other. Checks that both outputs are the same bytes and
# prints the median of each, the median of the per-pair ratios (node / jcs; target at least
# 25) and jcs's peak memory against the input size (target at most 2.5).
# SHAPE chooses the objects' state and metadata: `realistic` (the default) as the platform
# writes them, objects of 3 to 10 members with short arrays, floats of 16 and 17 digits as
# Math.random() and sums like 0.1 + 0.2 give them, and exponent numbers (about 175 MB);
# `padding` small fixed state objects and metadata holding one string of 200 characters
# (about 122 MB).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build=$(cd "${1:?usage: bench/jcs.sh BUILD_DIR [OBJECTS] [PAIRS] [realistic|padding]}" && pwd)
objects=${2:-150000}
pairs=${3:-3}
shape=${4:-realistic}
(( pairs >= 3 )) || pairs=3
[[ $shape == realistic || $shape == padding ]] || { echo "bench/jcs.sh: SHAPE must be realistic or padding" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
npm install --silent --no-audit --no-fund --prefix "$work/npm" canonicalize@5.1.0 >/dev/null 2>&1
lib="$work/npm/node_modules/canonicalize/lib/canonicalize.js"
[[ -f $lib ]] || { echo "bench/jcs.sh: npm could not install canonicalize@5.1.0" >&2; exit 2; }

python3 - "$objects" "$shape" > "$work/in.json" <<'PY'
import json, random, sys
n, shape = int(sys.argv[1]), sys.argv[2]
rnd = random.Random(118)
actions = ["post.publish", "post.schedule", "account.connect", "member.invite", "billing.charge"]
words = ["launch", "caf\u00e9", "na\u00efve", "\u65e5\u672c", "emoji \U0001F600", "tab\tand \"quote\"", "line\nbreak"]
channels = ["bluesky", "mastodon", "instagram", "linkedin", "threads"]
note = "".join(chr(ord("a") + i * 7 % 26) for i in range(200))

def state(i, size):
    # 3 to 10 members: the first three always, more as `size` grows.
    s = {"status": rnd.choice(["draft", "scheduled", "published"]), "title": rnd.choice(words), "version": i % 40}
    extra = [
        ("score", lambda: rnd.random()),
        ("channels", lambda: rnd.sample(channels, 1 + i % 3)),
        ("schedule", lambda: {"at": "2026-03-%02dT09:30:00Z" % (1 + i % 28), "jitter": rnd.random() * 60}),
        ("rate", lambda: rnd.random() * rnd.random()),
        ("boost", lambda: 0.1 * (1 + i % 9) + 0.2),
        ("media", lambda: [{"w": 1080, "h": 1350, "aspect": 1080 / (1000 + i % 1000)}]),
        ("scheduled_for", lambda: None),
    ]
    for name, value in extra[:size]:
        s[name] = value()
    return s

sys.stdout.write("[\n")
for i in range(n):
    if shape == "realistic":
        before = state(i, i % 8)
        after = state(i, (i + 3) % 8)
        metadata = {
            "client": {"ip": "203.0.113.%d" % (i % 250), "user_agent": "scheduler/3.4", "weights": [rnd.random(), rnd.random()]},
            "score": rnd.random() * 1000, "ratio": (i % 4096) / 1024, "big": 1e21 + i * 1e6, "tiny": 1.5e-7 * (1 + i % 10),
            "count": i, "note": rnd.choice(words) + " #%d" % i, "sample": rnd.random(),
        }
    else:
        before = {"title": "old", "n": 1.0}
        after = {"title": "new", "tags": ["a", "b"], "n": 2.5}
        metadata = {"note": note, "z": 1.0, "a": {"y": [1, 2.0], "x": "v"}, "ip": "10.0.0.1"}
    row = {
        "workspace_id": "ws_%04x" % (i % 9973),
        "id": "row_%08d" % i,
        "action": actions[i % len(actions)],
        "actor": {"type": "user", "id": "usr_%05d" % (i % 7919)},
        "entity_id": "pst_%08x" % (i * 2654435761 % 4294967296),
        "created_at": "2026-11-%02dT%02d:%02d:%02d.%06dZ" % (1 + i % 28, i % 24, i % 60, (i * 7) % 60, (i * 37) % 1000000),
        "before_state": before,
        "after_state": after,
        "metadata": metadata,
        "result": {"ok": i % 13 != 0, "duration_ms": round(rnd.random() * 250, 3)},
        "error_msg": "" if i % 13 else "upstream returned 502 \u2013 retried",
        "prev_hash": "%064x" % (i * 0x9E3779B97F4A7C15 % (1 << 256)),
        "hash": "%064x" % ((i + 1) * 0x9E3779B97F4A7C15 % (1 << 256)),
    }
    sys.stdout.write(("," if i else "") + json.dumps(row, ensure_ascii=(i % 2 == 0)) + "\n")
sys.stdout.write("]\n")
PY
size=$(stat -c %s "$work/in.json")
echo "input: $objects objects of the $shape shape, $size bytes"

: > "$work/jcs"; : > "$work/node"; : > "$work/ratio"; : > "$work/rss"
for ((i = 0; i < pairs; i++)); do
  elapsed "$work/jcs" /usr/bin/time -f %M -o "$work/time.txt" \
    "$build/jcs" < "$work/in.json" > "$work/jcs.out"
  j=$elapsed
  elapsed "$work/node" node --input-type=module -e "
    import canonicalize from '$lib';
    import { readFileSync, writeFileSync } from 'node:fs';
    writeFileSync('$work/node.out', canonicalize(JSON.parse(readFileSync(0, 'utf8'))));
  " < "$work/in.json"
  n=$elapsed
  echo "$n / $j" | bc -l >> "$work/ratio"
  cat "$work/time.txt" >> "$work/rss"
  if ! cmp -s "$work/jcs.out" "$work/node.out"; then
    echo "bench/jcs.sh: the outputs differ:" >&2
    cmp "$work/jcs.out" "$work/node.out" >&2 || true
    exit 1
  fi
  printf 'pair %d: jcs %.3f s, node %.3f s\n' "$((i + 1))" "$j" "$n"
done
echo "outputs: byte-identical ($(stat -c %s "$work/jcs.out") bytes)"
printf 'jcs:                 %.3f s (median)\n' "$(median < "$work/jcs")"
printf 'node canonicalize:   %.3f s (median)\n' "$(median < "$work/node")"
printf 'speed-up:            %.1fx (median of %d pairs; target at least 25)\n' "$(median < "$work/ratio")" "$pairs"
printf 'jcs peak RSS:        %.1f MiB, %.2fx the input (target at most 2.5)\n' \
  "$(sort -g "$work/rss" | tail -1 | awk '{ print $1 / 1024 }')" \
  "$(sort -g "$work/rss" | tail -1 | awk -v s="$size" '{ print $1 * 1024 / s }')"
