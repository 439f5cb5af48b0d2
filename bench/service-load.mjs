// 200 parallel GET /api/v1/question/{id} (what the question bank page sends at
// once) next to 200 parallel GETs of a constant tiny JSON (the floor), on the
// same server. Sockets per host are capped like a browser's (6, keep-alive).
// Then a class of 40 students entering one exam and handing it in at once
// (each on its own connection, like 40 phones) next to the same number of
// trivial requests made the same way.
import http from 'node:http';

const base = process.argv[2];
const N = 200;
const ROUNDS = Number(process.env.LUMORA_BENCH_ROUNDS || 15);
const agent = new http.Agent({ keepAlive: true, maxSockets: Number(process.env.LUMORA_BENCH_SOCKETS || 6) });

function get(path, via = agent) {
  return new Promise((resolve, reject) => {
    const req = http.get(base + path, { agent: via }, (res) => {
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
  await Promise.all(paths.map((p) => get(p)));
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

function post(path, body, via, headers = {}) {
  return new Promise((resolve, reject) => {
    const data = Buffer.from(JSON.stringify(body));
    const req = http.request(base + path, {
      method: 'POST', agent: via,
      headers: { 'Content-Type': 'application/json', 'Content-Length': data.length, ...headers },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString();
        if (res.statusCode !== 200) reject(new Error(`${path}: status ${res.statusCode} ${text}`));
        else resolve(JSON.parse(text));
      });
    });
    req.on('error', reject);
    req.end(data);
  });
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

// ---- one class hands in -------------------------------------------------------
const STUDENTS = 40;
const phones = new http.Agent({ keepAlive: true, maxSockets: STUDENTS });
const ticket = 'dt_bench' + Date.now().toString(36);
await get(`/api/v1/wechat/web-login-url?ticket=${ticket}`, phones);
await post('/api/v1/wechat/dev-confirm', { ticket, full_name: '压测老师' }, phones);
const { token } = JSON.parse((await get(`/api/v1/wechat/web-login-poll?ticket=${ticket}`, phones)).toString());
const auth = { Authorization: 'Bearer ' + token };
const paper = await post('/api/v1/exam/create-paper-from-questions', { question_ids: ids.slice(0, 10), title: '压测试卷' }, phones, auth);
const exam = await post('/api/v1/online-exams/create', { paper_id: paper.paper_id, title: '压测考试', duration: 45 }, phones, auth);

let round = 0;
async function classHandsIn() {
  const r = round++;
  const t0 = process.hrtime.bigint();
  await Promise.all(Array.from({ length: STUDENTS }, async (_, i) => {
    const entered = await post(`/api/v1/online-exams/${exam.id}/enter`, { student_key: `r${r}s${i}`, student_name: `学生${i}` }, phones);
    const answers = Object.fromEntries(entered.questions.map((q) => [String(q.question_id), 'A']));
    await post(`/api/v1/online-exams/${exam.id}/submit`, { submission_id: entered.submission_id, answers }, phones);
  }));
  return Number(process.hrtime.bigint() - t0) / 1e6;
}
async function classPings() {
  const t0 = process.hrtime.bigint();
  await Promise.all(Array.from({ length: STUDENTS }, async () => {
    await get('/api/v1/ping', phones);
    await get('/api/v1/ping', phones);
  }));
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

await classPings(); await classHandsIn();  // warm up
const pings = [], handins = [];
for (let r = 0; r < ROUNDS; r++) { pings.push(await classPings()); handins.push(await classHandsIn()); }
const p = median(pings), h = median(handins);
console.log(`service: ${STUDENTS} students enter + hand in one exam: ${h.toFixed(1)} ms (median of ${ROUNDS})`);
console.log(`service: ${STUDENTS} x 2 trivial requests (floor):      ${p.toFixed(1)} ms`);
console.log(`service: ratio class hand-in/floor: ${(h / p).toFixed(2)}x`);
phones.destroy();
