// Times Node's built-in URL on the web-platform-tests URL inputs, each against its base (parsed
// once, outside the timed loop), the way bench/url_bench.cpp times support::Url: warm-up, many
// rounds, ns per URL. Prints "node_ns_per_url <n>" last, for scripts/bench-url.
//   node bench/url_node.mjs [path/to/urltestdata.json] [seconds, default 2]
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const tablePath = process.argv[2] ?? join(here, '..', '..', 'shared', 'data', 'wpt-url', 'urltestdata.json');
const seconds = Number(process.argv[3] ?? 2);

// As in the C++ benchmark, a case whose base does not parse is left out.
const cases = [];
for (const test of JSON.parse(readFileSync(tablePath, 'utf8'))) {
  if (typeof test !== 'object') continue;
  let base;
  if (test.base !== null && test.base !== undefined) {
    try {
      base = new URL(test.base);
    } catch {
      continue;
    }
  }
  cases.push({ input: test.input, base });
}

const hasParse = typeof URL.parse === 'function';
let sink = 0;
function round() {
  for (const { input, base } of cases) {
    // URL.parse (Node 22 on) returns null on failure; before it, the constructor throws,
    // and the failing inputs pay for the exception.
    if (hasParse) {
      const url = URL.parse(input, base);
      sink += url === null ? 1 : url.href.length;
      continue;
    }
    try {
      const url = base === undefined ? new URL(input) : new URL(input, base);
      sink += url.href.length;
    } catch {
      sink += 1;
    }
  }
}

const warmupEnd = process.hrtime.bigint() + 500_000_000n;
while (process.hrtime.bigint() < warmupEnd) round();

let rounds = 0;
const start = process.hrtime.bigint();
const end = start + BigInt(Math.round(seconds * 1e9));
let now = start;
while (now < end) {
  round();
  rounds += 1;
  now = process.hrtime.bigint();
}
const nsPerUrl = Number(now - start) / (rounds * cases.length);
console.log(
  `node ${process.version} (${hasParse ? 'URL.parse' : 'new URL'}): ${cases.length} URLs x ${rounds} rounds (sink ${sink % 10})`,
);
console.log(`node_ns_per_url ${nsPerUrl.toFixed(1)}`);
