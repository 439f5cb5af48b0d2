// A teacher's direct calls to the teaching service, for tests that set up
// papers and exams without going through the pages.
export function teacherApi(base, token) {
  async function call(method, path, body) {
    const r = await fetch(base + path, {
      method,
      headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    const text = await r.text();
    if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${text}`);
    return text ? JSON.parse(text) : {};
  }
  return {
    get: (path) => call('GET', path),
    post: (path, body) => call('POST', path, body || {}),
    put: (path, body) => call('PUT', path, body),
    patch: (path, body) => call('PATCH', path, body),
    del: (path) => call('DELETE', path),
    // A paper made of the first `count` bank questions (after `skip`).
    async makePaper(title, { count = 3, skip = 0, paperType = 'practice' } = {}) {
      const bank = await call('GET', `/api/v1/question/?limit=${count + skip}`);
      const ids = bank.questions.slice(skip, skip + count).map((q) => q.id);
      return call('POST', '/api/v1/exam/create-paper-from-questions', {
        title, paper_type: paperType, textbook_id: null, unit_id: null, lesson_id: null, question_ids: ids,
      });
    },
    makeExam(paperId, settings = {}) {
      return call('POST', '/api/v1/online-exams/create', {
        title: '', exam_type: 'exam', access_mode: 'direct', timing_mode: 'flexible', duration: 30,
        start_time: null, end_time: null, question_order: 'sequential', allow_retake: false, show_answer: true,
        ...settings, paper_id: paperId,
      });
    },
  };
}

let logins = 0;

// Logs in a teacher of their own (a fresh user name each time), so tests on
// one service never see each other's papers and exams.
export async function loginTeacher(base, fullName) {
  const username = `t${process.pid}_${Date.now().toString(36)}_${++logins}`;
  const ticket = 'dt_' + Math.random().toString(36).slice(2) + Date.now().toString(36);
  const cfg = await fetch(`${base}/api/v1/wechat/web-login-url?next=%2Fstatic%2Fwechat-callback.html&ticket=${ticket}`);
  if (!cfg.ok) throw new Error(`web-login-url answered ${cfg.status}`);
  const confirm = await fetch(`${base}/api/v1/wechat/dev-confirm`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ticket, username, full_name: fullName }),
  });
  if (!confirm.ok) throw new Error(`dev-confirm answered ${confirm.status}: ${await confirm.text()}`);
  const poll = await (await fetch(`${base}/api/v1/wechat/web-login-poll?ticket=${ticket}`)).json();
  if (!poll.logged_in || !poll.token) throw new Error('login through the service did not complete');
  return { token: poll.token, user: poll.user, api: teacherApi(base, poll.token) };
}

// One student's whole attempt through the student endpoints (no login):
// enter with `student` fields, answer each question with `pick(question, i)`,
// hand in. Answers the hand-in reply.
export async function handIn(base, examId, student, pick = () => 'A') {
  const post = async (path, body) => {
    const r = await fetch(base + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const j = await r.json();
    if (!r.ok) throw new Error(`${path}: ${r.status} ${JSON.stringify(j)}`);
    return j;
  };
  const key = 'k' + Math.random().toString(36).slice(2) + Date.now().toString(36);
  const entered = await post(`/api/v1/online-exams/${examId}/enter`, { student_key: key, ...student });
  const answers = {};
  (entered.questions || []).forEach((q, i) => { answers[String(q.question_id)] = pick(q, i); });
  return post(`/api/v1/online-exams/${examId}/submit`, { submission_id: entered.submission_id, student_key: key, answers });
}
