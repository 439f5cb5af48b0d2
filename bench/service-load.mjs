// 200 parallel GET /api/v1/question/{id} (what the question bank page sends at
// once) next to 200 parallel GETs of a constant tiny JSON (the floor), on the
// same server. Sockets per host are capped like a browser's (6, keep-alive).
import http from 'node:http';

const base = process.argv[2];
const N = 200;
const ROUNDS = Number(process.env.LUMORA_BENCH_ROUNDS || 15);
const agent = new http.Agent({ keepAlive: true, maxSockets: Number(process.env.LUMORA_BENCH_SOCKETS || 6) });

function get(path) {
  return new Promise((resolve, reject) => {
    const req = http.get(base + path, { agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        if (res.statusCode !== 200) reject(new Error(`${path}: status ${res.statusCode}`));
        else resolve(Buffer.concat(chunks));
      });
    });
    req.on('error', reject);
  });
}

async function batch(paths) {
  const t0 = process.hrtime.bigint();
  await Promise.all(paths.map(get));
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const list = JSON.parse((await get('/api/v1/question/?textbook_id=1&limit=200')).toString());
const more = JSON.parse((await get('/api/v1/question/?textbook_id=2&limit=200')).toString());
const ids = [...list.questions, ...more.questions].map((q) => q.id);
const qpaths = Array.from({ length: N }, (_, i) => `/api/v1/question/${ids[i % ids.length]}`);
const fpaths = Array.from({ length: N }, () => '/api/v1/ping');

await batch(fpaths); await batch(qpaths);  // warm up
const floor = [], detail = [];
for (let r = 0; r < ROUNDS; r++) { floor.push(await batch(fpaths)); detail.push(await batch(qpaths)); }
const f = median(floor), d = median(detail);
console.log(`service: ${N} parallel GET /api/v1/question/{id}: ${d.toFixed(1)} ms (median of ${ROUNDS})`);
console.log(`service: ${N} parallel GET /api/v1/ping (floor):     ${f.toFixed(1)} ms`);
console.log(`service: ratio question/floor: ${(d / f).toFixed(2)}x`);
agent.destroy();
