// The scores dialog of a class of 40 against the stand-in service on
// loopback: opening it until its 40 rows are in the table (and until they
// are painted), next to the floor: a bare fetch of the same reply, parsed,
// in the same page. Rounds alternate; medians are printed.
import { startHarness } from '../tests/pages/support/harness.mjs';
import { loginTeacher, handIn } from '../tests/pages/support/teacher-api.mjs';

const STUDENTS = 40;
const ROUNDS = Number(process.env.LUMORA_BENCH_ROUNDS || 15);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const h = await startHarness();
try {
  const base = h.backend.base;
  const { token, user, api } = await loginTeacher(base, '王老师');
  const paper = await api.makePaper('四年级 期中测验', { count: 10 });
  const exam = await api.makeExam(paper.paper_id, { title: '四年级 期中测验', access_mode: 'fill_info', duration: 40 });
  const t0 = performance.now();
  await Promise.all(Array.from({ length: STUDENTS }, (_, i) => handIn(base, exam.id,
    { student_name: `学生${String(i + 1).padStart(2, '0')}`, school_name: '实验小学', class_name: `四(${(i % 4) + 1})班` },
    (q, k) => 'ABCD'[(i + k) % 4])));
  const handInMs = performance.now() - t0;

  const { page, close } = await h.openPage({ storage: { user_token: token, user_info: user } });
  await page.waitForSelector('#app-shell', { state: 'visible' });
  const openDialog = () => page.evaluate(async ({ id, rows }) => {
    closeModal('exam-scores-modal');
    const tbody = document.getElementById('ex-scores-tbody');
    const t = performance.now();
    let written = 0;
    const done = new Promise((resolve) => {
      const obs = new MutationObserver(() => {
        if (tbody.rows.length === rows) { written = performance.now() - t; obs.disconnect(); resolve(); }
      });
      obs.observe(tbody, { childList: true });
    });
    openExamScoresModal(id);
    await done;
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return { written, painted: performance.now() - t };
  }, { id: exam.id, rows: STUDENTS });
  const bareFetch = () => page.evaluate(async ({ url, token }) => {
    const t = performance.now();
    const res = await fetch(url, { headers: { Authorization: 'Bearer ' + token } });
    const data = await res.json();
    if (data.submissions.length < 1) throw new Error('no rows');
    return performance.now() - t;
  }, { url: `${base}/api/v1/online-exams/${exam.id}/scores`, token });

  await openDialog(); await bareFetch();  // warm up
  const written = [], painted = [], floor = [];
  for (let r = 0; r < ROUNDS; r++) {
    floor.push(await bareFetch());
    const o = await openDialog();
    written.push(o.written);
    painted.push(o.painted);
  }
  await close();
  const f = median(floor), w = median(written), p = median(painted);
  console.log(`exam scores: ${STUDENTS} students handed in at once in ${handInMs.toFixed(0)} ms`);
  console.log(`exam scores: open dialog to ${STUDENTS} rows in the table: ${w.toFixed(1)} ms (median of ${ROUNDS}); painted: ${p.toFixed(1)} ms`);
  console.log(`exam scores: bare fetch of the same reply (floor):      ${f.toFixed(1)} ms`);
  console.log(`exam scores: ratio dialog/floor: ${(w / f).toFixed(2)}x (painted ${(p / f).toFixed(2)}x)`);
} finally {
  await h.close();
}
