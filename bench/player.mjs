// Slide player in images mode with a 300-slide render result (1280x720 PNG
// data URLs, as the host answers it), in Chromium:
//  - click on "查看" to the first slide painted (the host answer is ready in
//    memory, so this is the page's own work);
//  - the median page turn (ArrowRight to the new slide painted) over all slides;
//  - its floor in the same run: a blank page swapping one <img>'s source
//    between the same data URLs.
// Also counts the elements added or removed inside the dialog per turn.
//   node bench/player.mjs [SLIDES]
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync, crc32 } from 'node:zlib';
import { startHarness, fakeEndpoint } from '../tests/pages/support/harness.mjs';
import { buildPages } from '../tests/pages/support/build.mjs';

const SLIDES = Number(process.argv[2] || 300);
const W = 1280;
const H = 720;

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td) >>> 0);
  return Buffer.concat([len, td, crc]);
}

// A slide-like picture, different for every slide: a tinted gradient, a
// title band and a photo-like noisy block, so files have realistic sizes.
function slidePng(n) {
  let seed = n * 2654435761 >>> 0;
  const rand = () => { seed = (seed * 1664525 + 1013904223) >>> 0; return seed >>> 24; };
  const rows = [];
  const bx = 700 + (n % 7) * 40;
  const by = 260 + (n % 5) * 30;
  for (let y = 0; y < H; y++) {
    const row = Buffer.alloc(1 + W * 3);
    for (let x = 0; x < W; x++) {
      let r = 240 - (y >> 3);
      let g = 244 - (x >> 4);
      let b = 250 - ((n * 7) % 60);
      if (y > 90 && y < 150 && x > 80 && x < 80 + ((n * 37) % 900) + 200) { r = 29; g = 53; b = 87; }
      if (x >= bx && x < bx + 320 && y >= by && y < by + 220) { r = rand(); g = (r + rand()) >> 1; b = 120 + (rand() >> 2); }
      row[1 + x * 3] = r;
      row[2 + x * 3] = g;
      row[3 + x * 3] = b;
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(W, 0);
  ihdr.writeUInt32BE(H, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return 'data:image/png;base64,' + png.toString('base64');
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const images = [];
for (let i = 1; i <= SLIDES; i++) images.push(slidePng(i));
const bytes = images.reduce((n, s) => n + s.length, 0);
const dir = buildPages();
writeFileSync(join(dir, 'bench-render.json'), JSON.stringify({ mode: 'images', images, slide_details: [] }));

const h = await startHarness({ service: false });
try {
  const base = 'http://127.0.0.1:9';
  const { page, close } = await h.openPage({
    storage: { user_token: 'tok', user_info: { full_name: '测' } },
    bridge: false,
    beforeLoad: async ({ page, context }) => {
      await fakeEndpoint(page, base, '/api/v1/wechat/web-me', { json: { full_name: '测' } });
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', { json: [{ id: 1, title: '三百页', filename: 'big.pptx', download_url: '/f/1' }] });
      await context.addInitScript(() => {
        window.__LUMORA__ = { core: { invoke: () => Promise.resolve(window.__benchResult) } };
      });
    },
  });
  await page.waitForSelector('#drive-box tbody tr', { state: 'attached' });
  await page.evaluate(async () => { window.__benchResult = await (await fetch('/bench-render.json')).json(); });
  await page.click('#nav-ppt');

  const firstMs = await page.evaluate(async () => {
    // The picture decoded and a frame drawn with it.
    const waitPainted = async (img) => {
      await img.decode().catch(() => {});
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    };
    const btn = Array.from(document.querySelectorAll('#drive-box button')).find((b) => b.textContent.includes('查看'));
    const t0 = performance.now();
    btn.click();
    for (;;) {
      const img = document.querySelector('#ppt-play-slide img');
      if (img && img.complete && img.naturalWidth) { await waitPainted(img); break; }
      await new Promise((r) => requestAnimationFrame(r));
    }
    return performance.now() - t0;
  });

  const player = await page.evaluate(async () => {
    // The picture decoded and a frame drawn with it.
    const waitPainted = async (img) => {
      await img.decode().catch(() => {});
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    };
    const modal = document.getElementById('ppt-play-modal');
    let changed = 0;
    const observer = new MutationObserver((records) => {
      for (const r of records) changed += [...r.addedNodes, ...r.removedNodes].filter((n) => n.nodeType === 1).length;
    });
    observer.observe(modal, { childList: true, subtree: true });
    const turns = [];
    let maxChanged = 0;
    const total = renderResult.images.length;
    for (let i = 1; i < total; i++) {
      changed = 0;
      const t0 = performance.now();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
      await waitPainted(document.querySelector('#ppt-play-slide img'));
      turns.push(performance.now() - t0);
      maxChanged = Math.max(maxChanged, changed);
    }
    observer.disconnect();
    return { turns, maxChanged, last: document.getElementById('ppt-play-current').textContent };
  });
  if (player.last !== String(SLIDES)) throw new Error(`paging ended on slide ${player.last}`);

  await page.goto(h.pages.url('/__blank'));
  const floor = await page.evaluate(async () => {
    // The picture decoded and a frame drawn with it.
    const waitPainted = async (img) => {
      await img.decode().catch(() => {});
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    };
    const { images } = await (await fetch('/bench-render.json')).json();
    const img = document.createElement('img');
    img.style.maxWidth = '100%';
    document.body.appendChild(img);
    img.src = images[0];
    await waitPainted(img);
    const turns = [];
    for (let i = 1; i < images.length; i++) {
      const t0 = performance.now();
      img.src = images[i];
      await waitPainted(img);
      turns.push(performance.now() - t0);
    }
    return turns;
  });
  await close();

  const turn = median(player.turns);
  const base2 = median(floor);
  console.log(`player: ${SLIDES} slides of ${W}x${H} PNG, ${(bytes / 1048576).toFixed(1)} MiB of data URLs`);
  console.log(`player: click on 查看 to first slide painted: ${firstMs.toFixed(1)} ms`);
  console.log(`player: median page turn ${turn.toFixed(2)} ms; floor (blank page, one <img> source swap) ${base2.toFixed(2)} ms; ratio ${(turn / base2).toFixed(2)} (goal <= 1.5)`);
  console.log(`player: elements added or removed in the dialog per turn: at most ${player.maxChanged} (goal <= 1 image replaced, no re-render)`);
} finally {
  await h.close();
}
