// Lesson videos and classroom recording in the real host under Xvfb:
// WebKitGTK's mock microphone records, the host keeps the recording in its
// recordings folder while the stand-in service evaluates it, and the
// published HLS lesson plays.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost } from './support/host.mjs';
import { waitFor } from './support/x11.mjs';
import { startService } from '../pages/support/service.mjs';
import { loginDirect } from '../pages/support/harness.mjs';

let host;
let service;
let d;

before(async () => {
  service = await startService();
  // No sound card under Xvfb: the real audio sinks open nothing and stall
  // playback, so sound goes to a fake sink that keeps time.
  host = await startHost({ env: { GST_PLUGIN_FEATURE_RANK: 'openalsink:NONE,jackaudiosink:NONE,fakeaudiosink:512' } });
  const { token, user } = await loginDirect(service.base, '录音老师');
  d = await host.page('main');
  await d.execute((base, tok, profile) => {
    localStorage.clear();
    localStorage.setItem('lumora_api_base', base);
    localStorage.setItem('user_token', tok);
    localStorage.setItem('user_info', profile);
    location.reload();
  }, service.base, token, JSON.stringify(user));
  await waitFor(async () => d.execute(() => document.readyState === 'complete' && document.getElementById('app-shell').style.display === 'flex'),
    { what: 'the workbench', timeout: 30000 });
});
after(async () => {
  await host?.stop();
  await service?.stop();
});

const withLog = (msg) => `${msg}\n--- host output ---\n${host.log().slice(-3000)}`;

test('a recording is kept by the host and evaluated by the service', { timeout: 90000 }, async () => {
  const folder = join(host.env.XDG_DATA_HOME, 'com.norvane.lumora', 'recordings');
  await d.execute(() => {
    switchTab('record', document.getElementById('nav-record'));
    document.getElementById('record-lesson-name').value = '四年级《声音的产生》';
    startClassRecording();
  });
  await waitFor(async () => d.execute(() => /^🔴 正在录音 00:0[2-9]$/.test(document.getElementById('record-status').textContent)),
    { what: 'the recording clock', timeout: 20000 }).catch((e) => {
    throw new Error(withLog(e.message));
  });
  await d.execute(() => stopAndEvaluateRecording());
  await waitFor(async () => d.execute(() => /^(✅|❌)/.test(document.getElementById('record-status').textContent)),
    { what: 'the evaluation', timeout: 30000 });
  const shown = await d.execute(() => ({
    status: document.getElementById('record-status').textContent,
    toast: document.getElementById('toast').textContent,
    report: document.getElementById('record-report-body').textContent,
  }));
  assert.equal(shown.status, '✅ 评课完成', withLog(JSON.stringify(shown)));
  assert.match(shown.report, /四年级《声音的产生》/);
  // The service read what WebKitGTK really recorded, whatever was declared.
  assert.match(shown.report, /实际格式/);
  assert.doesNotMatch(shown.report, /未能识别的格式/);
  assert.match(shown.report, /audio\/webm/);

  const files = await waitFor(() => {
    try {
      const names = readdirSync(folder).filter((n) => /^lesson_\d{13}\.webm$/.test(n));
      return names.length ? names : null;
    } catch {
      return null;
    }
  }, { what: 'the local copy', timeout: 15000 });
  assert.equal(files.length, 1);
  const bytes = readFileSync(join(folder, files[0]));
  assert.ok(bytes.length > 1000, `${bytes.length} bytes`);
  // Kept byte for byte as recorded: an MP4 (ftyp) or a WebM (EBML) file.
  assert.ok(bytes.subarray(4, 8).toString('latin1') === 'ftyp' || bytes.readUInt32BE(0) === 0x1a45dfa3);
});

test('the published HLS lesson plays in the host', { timeout: 90000 }, async () => {
  await d.execute(() => switchTab('videos', document.getElementById('nav-videos')));
  await waitFor(async () => d.execute(() => document.querySelectorAll('.video-card').length > 0), { what: 'the published videos', timeout: 20000 });
  const idx = await d.execute(() => cachedVideos.findIndex((v) => /\.m3u8/i.test(v.video_path || v.video_url || '')));
  assert.ok(idx >= 0);
  await d.execute((i) => {
    const v = document.getElementById('class-video-player');
    // Autoplay of sound may wait for a gesture; the test is about decoding.
    v.muted = true;
    playClassVideo(i);
  }, idx);
  let last;
  const started = Date.now();
  let restarted = false;
  try {
    await waitFor(async () => {
      last = await d.execute(() => {
        const v = document.getElementById('class-video-player');
        if (v.paused && v.readyState >= 2) v.play().catch(() => {});
        return { t: v.currentTime, paused: v.paused, ready: v.readyState, err: v.error && v.error.message, hls: !!hlsPlayer };
      });
      // GStreamer under Xvfb now and then stalls a first start before any
      // frame; opening the lesson once more is what a teacher would do.
      if (last.t <= 0.5 && !restarted && Date.now() - started > 15000) {
        restarted = true;
        await d.execute((i) => playClassVideo(i), idx);
      }
      return last.t > 0.5;
    }, { what: 'the video to advance', timeout: 60000 });
  } catch (e) {
    throw new Error(withLog(`${e.message}: ${JSON.stringify(last)}`));
  }
  assert.equal(await d.execute(() => document.getElementById('video-detail-title').textContent), await d.execute((i) => cachedVideos[i].filename, idx));
  await d.execute(() => backToVideoList());
  assert.equal(await d.execute(() => hlsPlayer), null);
});
