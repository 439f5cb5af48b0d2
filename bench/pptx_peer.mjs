// node bench/pptx_peer.mjs DECK [RUNS]: median time of officeparser extracting
// the text of DECK in-process (after one warm-up run).

import { performance } from 'node:perf_hooks';
import officeparser from 'officeparser';

const [deck, runsArg] = process.argv.slice(2);
const runs = Number(runsArg || 5);
const parse = officeparser.parseOffice ?? officeparser.OfficeParser.parseOffice;

async function once() {
  const c0 = process.cpuUsage();
  const t0 = performance.now();
  const ast = await parse(deck);
  const text = ast.toText();
  const ms = performance.now() - t0;
  const c = process.cpuUsage(c0);
  return { ms, cpu: (c.user + c.system) / 1000, text };
}

const warm = await once();
const wall = [];
const cpu = [];
for (let i = 0; i < runs; i++) {
  const r = await once();
  wall.push(r.ms);
  cpu.push(r.cpu);
}
const median = (v) => v.sort((a, b) => a - b)[Math.floor(v.length / 2)].toFixed(2);
console.log(`peer_text_chars ${warm.text.length}`);
console.log(`peer_ms ${median(wall)} ${median(cpu)}`);
