// The question bank's lesson change, measured in the page: from the select's
// change to the list of 200 questions laid out in the page, against the
// stand-in service on loopback. The floor is the same list request and 200
// detail requests made by a bare script in the same page, without rendering.
// Rounds alternate; medians are printed with their ratio.
import { startHarness, loginDirect } from '../tests/pages/support/harness.mjs';

const ROUNDS = Number(process.env.LUMORA_BENCH_ROUNDS || 9);
const N = 200;

async function post(base, path, body) {
  const res = await fetch(base + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
  return res.json();
}

// Fills one lesson with generated questions until it holds at least 200:
// choice questions and experiments with three sub-questions each.
async function seedLesson(base) {
  const scope = { textbook_id: 1, unit_id: 1, lesson_id: 1 };
  for (let i = 0; i < 15; i++) await post(base, '/api/v1/question/generate', { ...scope, question_type: '选择题', question_count: 10 });
  for (let i = 0; i < 5; i++) {
    await post(base, '/api/v1/question/generate-scenario-batch',
      { ...scope, question_type: '实验题', question_count: 10, sub_question_count: 3, sub_question_type: '选择题' });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const h = await startHarness();
try {
  const base = h.backend.base;
  await seedLesson(base);
  const { token, user } = await loginDirect(base, '基准老师');
  const { page, close } = await h.openPage({ storage: { user_token: token, user_info: user } });
  await page.waitForSelector('#app-shell', { state: 'visible' });
  await page.waitForFunction(() => window.marked && window.DOMPurify);
  await page.click('#nav-bank');
  await page.waitForFunction(() => document.getElementById('qb-textbook').options.length > 1);
  await page.selectOption('#qb-textbook', '1');
  await page.waitForFunction(() => !document.getElementById('qb-unit').disabled);
  await page.selectOption('#qb-unit', '1');
  await page.waitForFunction(() => !document.getElementById('qb-lesson').disabled);
  await page.waitForFunction(() => /^共 \d+ 道题$/.test(document.getElementById('qb-status-hint').textContent));

  // From the change event to 200 cards in the page with their layout done.
  const pageRound = () => page.evaluate((n) => new Promise((resolve, reject) => {
    const box = document.getElementById('qb-questions-list');
    const lesson = document.getElementById('qb-lesson');
    box.innerHTML = '';
    lesson.value = '';
    const observer = new MutationObserver(() => {
      if (box.querySelectorAll('.qb-q-card').length !== n) return;
      void box.scrollHeight;
      const ms = performance.now() - t0;
      observer.disconnect();
      resolve(ms);
    });
    observer.observe(box, { childList: true });
    setTimeout(() => reject(new Error('the list did not show ' + n + ' questions')), 60000);
    lesson.value = '1';
    const t0 = performance.now();
    lesson.dispatchEvent(new Event('change'));
  }), N);

  // The same requests, read as JSON, nothing drawn.
  const floorRound = () => page.evaluate(async ({ api, n }) => {
    const t0 = performance.now();
    const list = await (await fetch(api + '/api/v1/question/?textbook_id=1&limit=200&unit_id=1&lesson_id=1')).json();
    const ids = list.questions.map((q) => q.id);
    if (ids.length !== n) throw new Error('the lesson lists ' + ids.length + ' questions');
    await Promise.all(ids.map((id) => fetch(api + '/api/v1/question/' + id).then((r) => r.json())));
    return performance.now() - t0;
  }, { api: base, n: N });

  await floorRound();
  await pageRound();
  const floor = [];
  const shown = [];
  for (let i = 0; i < ROUNDS; i++) {
    floor.push(await floorRound());
    shown.push(await pageRound());
  }
  const f = median(floor);
  const s = median(shown);
  console.log(`bank lesson change to 200 rendered questions: ${s.toFixed(1)} ms; the same 201 requests from a bare script: ${f.toFixed(1)} ms; ratio ${(s / f).toFixed(2)} (goal <= 1.3)`);
  console.log(`(medians of ${ROUNDS} alternating rounds in Chromium: page ${shown.map((x) => x.toFixed(0)).join(' ')} ms / bare ${floor.map((x) => x.toFixed(0)).join(' ')} ms)`);
  await close();
} finally {
  await h.close();
}
