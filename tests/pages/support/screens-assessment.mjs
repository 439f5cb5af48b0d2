// Screenshots of my papers, online exams, scores and rosters, on a teacher
// of their own with papers, exams, a roster and hand-ins made on the service.
import { join } from 'node:path';
import { loginTeacher, handIn } from './teacher-api.mjs';

const VIEWPORTS = [['', { width: 1360, height: 880 }], ['-1024', { width: 1024, height: 670 }]];

async function seed(base) {
  const { token, user, api } = await loginTeacher(base, '王晓明');
  await api.makePaper('一天的食物 练习卷', { count: 4, skip: 8 });
  const light = await api.makePaper('光的传播 单元测评（四年级上册第二单元，含实验探究题）', { count: 3, skip: 4, paperType: 'exam' });
  const water = await api.makePaper('水的三态变化 练习卷', { count: 5 });
  await api.put(`/api/v1/exam/papers/${water.paper_id}`, { description: '第一单元课后巩固，建议 20 分钟内完成' });
  const exam = await api.makeExam(water.paper_id, {
    title: '水的三态变化 随堂测验', access_mode: 'login_verify', timing_mode: 'fixed', duration: 20,
  });
  await api.makeExam(light.paper_id, { title: '光的传播 课后练习', exam_type: 'practice', access_mode: 'fill_info', duration: 15 });
  const hidden = await api.makeExam(water.paper_id, { title: '水的三态变化 补考', duration: 30 });
  await api.post(`/api/v1/online-exams/${hidden.id}/toggle-status`);
  const names = ['张小明', '李小红', '王一帆', '陈思雨', '刘子涵', '赵晨曦', '孙浩然', '周可欣'];
  await api.post(`/api/v1/online-exams/${exam.id}/roster/import`, {
    raw_text: names.map((n, i) => `2025${String(i + 1).padStart(2, '0')},${n},实验小学,四(${(i % 2) + 1})班${i % 3 ? '' : ',' + (1000 + i)}`).join('\n'),
  });
  for (let i = 0; i < 6; i++) {
    await handIn(base, exam.id, { exam_number: `2025${String(i + 1).padStart(2, '0')}`, student_name: names[i], passcode: i % 3 ? '' : String(1000 + i) }, (q, k) => 'ABCD'[(i + k) % (i % 2 ? 4 : 2)]);
  }
  // The lesson's period, set once the class has handed in.
  await api.patch(`/api/v1/online-exams/${exam.id}`, { start_time: '2025-03-03T08:30', end_time: '2025-03-03T09:10' });
  return { token, user, water, exam };
}

export async function shootAssessment(h, out) {
  const base = h.backend.base;
  const { token, user, water, exam } = await seed(base);
  const shots = [];
  for (const [suffix, viewport] of VIEWPORTS) {
    const { page, close } = await h.openPage({ storage: { user_token: token, user_info: user } });
    await page.setViewportSize(viewport);
    await page.waitForSelector('#app-shell', { state: 'visible' });
    const shot = async (name) => {
      await page.mouse.move(1, 1);
      await page.waitForTimeout(150);
      await page.screenshot({ path: join(out, name + suffix + '.png') });
      shots.push(name + suffix + '.png');
    };
    await page.click('#nav-papers');
    await page.waitForSelector('#papers-list-container .dt-item-card >> nth=2');
    await shot('papers-list');
    await page.evaluate((id) => openPaperQrModal(id), water.paper_id);
    await page.waitForFunction(() => document.getElementById('paper-qr-img').complete && document.getElementById('paper-qr-img').naturalWidth > 0);
    await shot('paper-qr');
    await page.click('#paper-qr-modal .modal-head >> text=关闭');
    await page.evaluate((id) => openPaperEditModal(id), water.paper_id);
    await shot('paper-edit');
    await page.click('#paper-edit-modal >> text=取消');
    await page.evaluate((id) => openPaperQuestionsView(id), water.paper_id);
    await page.waitForSelector('.pq-item >> nth=2');
    await page.evaluate(() => toggleEditPq(activePaperQuestions[0].id));
    await shot('paper-questions-edit');

    await page.click('#nav-exams');
    await page.waitForSelector('#exams-list-container .dt-item-card >> nth=2');
    await shot('exams-list');
    await page.click('text=+ 创建在线考试');
    await shot('exam-create');
    await page.click('#exam-form-modal >> text=取消');
    await page.evaluate((id) => openEditExamModal(id), exam.id);
    await shot('exam-edit');
    await page.click('#exam-form-modal >> text=取消');
    await page.evaluate((id) => openExamScoresModal(id), exam.id);
    await page.waitForSelector('#ex-scores-tbody tr >> nth=5');
    await shot('exam-scores');
    await page.click('#exam-scores-modal >> text=关闭');
    await page.evaluate((id) => openExamRosterModal(id), exam.id);
    await page.waitForSelector('#ex-roster-tbody tr >> nth=7');
    await shot('exam-roster');
    await close();
  }
  return shots;
}
