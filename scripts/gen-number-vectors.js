#!/usr/bin/env node
// Writes test vectors for the canonical number writer: one line per double, its IEEE-754
// bits as 16 hexadecimal digits, a blank, and ECMAScript's own String(x) for it.
//
//   node scripts/gen-number-vectors.js > tests/data/number_vectors.txt
//
// The set is fixed by a seeded generator so that the file can be regenerated identically.
'use strict';

let seed = 0x9e3779b97f4a7c15n;
function next64() {
  // splitmix64
  seed = (seed + 0x9e3779b97f4a7c15n) & 0xffffffffffffffffn;
  let z = seed;
  z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & 0xffffffffffffffffn;
  z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & 0xffffffffffffffffn;
  return z ^ (z >> 31n);
}

const buf = new DataView(new ArrayBuffer(8));
function fromBits(bits) {
  buf.setBigUint64(0, bits);
  return buf.getFloat64(0);
}
function toBits(x) {
  buf.setFloat64(0, x);
  return buf.getBigUint64(0);
}

const seen = new Set();
const lines = [];
function add(x) {
  if (!Number.isFinite(x)) return;
  const bits = toBits(x);
  if (seen.has(bits)) return;
  seen.add(bits);
  lines.push(bits.toString(16).padStart(16, '0') + ' ' + String(x));
}
function addNeighbours(x) {
  const bits = toBits(x);
  for (let d = -2n; d <= 2n; d++) {
    const b = bits + d;
    if (b >= 0n && b <= 0xffffffffffffffffn) {
      add(fromBits(b));
      add(-fromBits(b));
    }
  }
}

// Zeros, the smallest subnormal, the largest finite double.
add(0); add(-0);
addNeighbours(Number.MIN_VALUE);
addNeighbours(Number.MAX_VALUE);
addNeighbours(2.2250738585072014e-308);  // smallest normal

// Powers of ten across the whole range, and the notation thresholds 1e-6 and 1e21.
for (let e = -324; e <= 308; e++) addNeighbours(Number('1e' + e));
for (const t of [1e-6, 1e-7, 1e21, 1e20, 999999999999999999999, 0.000001, 0.0000009999999999999999]) {
  addNeighbours(t);
}

// Integers near 2^53 and other powers of two.
for (let d = -20; d <= 20; d++) add(2 ** 53 + d * 2);
for (let e = -1074; e <= 1023; e++) add(2 ** e);

// Short decimals of the kind data holds: prices, ratios, counts.
for (let i = 0; i < 3000; i++) {
  const digits = Number(next64() % 1000000n);
  const scale = Number(next64() % 12n);
  add(digits / 10 ** scale);
  add(-digits * 10 ** scale);
}

// Random subnormals.
for (let i = 0; i < 1000; i++) add(fromBits(next64() & 0x000fffffffffffffn));

// Random bit patterns over the whole range.
while (lines.length < 20000) add(fromBits(next64()));

process.stdout.write(lines.join('\n') + '\n');
