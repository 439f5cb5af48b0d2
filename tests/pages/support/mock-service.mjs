// A small in-process teaching service for page tests, used only while the
// stand-in service binary is not built. It answers the login, drive and
// standards endpoints the way the stand-in does.
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';

function countSlides(buf) {
  const names = buf.toString('latin1').match(/ppt\/slides\/slide\d+\.xml/g) || [];
  return new Set(names).size;
}

export async function startMockService({ allowOrigins = [] } = {}) {
  const tokens = new Map(); // token -> user
  const tickets = new Map(); // ticket -> token once confirmed
  const ppts = [];
  let nextId = 1;
  const user = { id: 7, username: 'teacher', full_name: '王老师' };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    const origin = req.headers.origin;
    const cors = origin ? {
      'Access-Control-Allow-Origin': origin,
      'Access-Control-Allow-Headers': 'Authorization, Content-Type',
      'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
      Vary: 'Origin',
    } : {};
    const json = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', ...cors });
      res.end(JSON.stringify(body));
    };
    const html = (body) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(body);
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors).end();
      return;
    }
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    const auth = (req.headers.authorization || '').replace(/^Bearer /, '');
    const me = tokens.get(auth);
    const p = url.pathname;

    if (p === '/api/v1/wechat/web-me') return me ? json(200, me) : json(401, { detail: '登录已失效' });
    if (p === '/api/v1/wechat/web-login-url') {
      const ticket = url.searchParams.get('ticket') || '';
      return json(200, {
        app_id: 'wx_mock', scope: 'snsapi_login', state: ticket,
        redirect_uri: `${base}/api/v1/wechat/web-callback?next=${encodeURIComponent(url.searchParams.get('next') || '')}`,
        auth_url: `${base}/static/dev-login.html?ticket=${encodeURIComponent(ticket)}`,
      });
    }
    if (p === '/api/v1/wechat/web-login-poll') {
      const token = tickets.get(url.searchParams.get('ticket') || '');
      return json(200, token ? { logged_in: true, token, user: tokens.get(token) } : { logged_in: false });
    }
    if (p === '/static/dev-login.html') {
      return html(`<!doctype html><meta charset="utf-8"><body style="font:14px sans-serif;text-align:center">
        <p>开发登录</p><button id="b" type="button">在本机确认登录</button><script>
        const ticket = new URLSearchParams(location.search).get('ticket') || '';
        document.getElementById('b').onclick = () => fetch('/api/v1/wechat/dev-confirm', { method: 'POST',
          headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ ticket }) })
          .then(() => { location.href = '/static/wechat-callback.html?ticket=' + encodeURIComponent(ticket); });
        </script></body>`);
    }
    if (p === '/api/v1/wechat/dev-confirm' && req.method === 'POST') {
      let q = {};
      try { q = JSON.parse(body.toString() || '{}'); } catch { return json(422, { detail: '请求格式错误' }); }
      if (!q.ticket) return json(422, { detail: '缺少 ticket' });
      const token = randomBytes(16).toString('hex');
      tokens.set(token, { ...user, ...(q.full_name ? { full_name: q.full_name } : {}) });
      tickets.set(q.ticket, token);
      return json(200, { ok: true });
    }
    if (p === '/static/wechat-callback.html') {
      const token = tickets.get(url.searchParams.get('ticket') || '') || '';
      return html(`<!doctype html><meta charset="utf-8"><body>登录成功<script>
        const msg = { type: 'lumora_wx_login', token: ${JSON.stringify(token)}, user: ${JSON.stringify(user)} };
        for (const o of ${JSON.stringify(allowOrigins)}) { try { window.parent.postMessage(msg, o); } catch (e) {} }
      </script></body>`);
    }

    if (p.startsWith('/api/v1/desktop/') && !me) return json(401, { detail: '请先登录' });
    if (p === '/api/v1/desktop/ppts' && req.method === 'GET') return json(200, ppts.slice().reverse());
    if (p === '/api/v1/desktop/ppts/upload' && req.method === 'POST') {
      const form = await new Request('http://x', { method: 'POST', headers: { 'content-type': req.headers['content-type'] || '' }, body }).formData().catch(() => null);
      const file = form && form.get('file');
      if (!file || typeof file === 'string') return json(422, { detail: '缺少文件' });
      if (!/\.pptx$/i.test(file.name)) return json(400, { detail: '仅支持 .pptx 文件' });
      const id = nextId++;
      ppts.push({ id, title: file.name.replace(/\.pptx$/i, ''), filename: file.name, slide_count: countSlides(Buffer.from(await file.arrayBuffer())), file_size: file.size,
        created_at: new Date().toISOString().slice(0, 19).replace('T', ' '), download_url: `/files/${id}.pptx` });
      return json(200, { id });
    }
    const del = p.match(/^\/api\/v1\/desktop\/ppts\/(\d+)$/);
    if (del && req.method === 'DELETE') {
      const i = ppts.findIndex((x) => x.id === Number(del[1]));
      if (i < 0) return json(404, { detail: '课件不存在' });
      ppts.splice(i, 1);
      return json(200, { ok: true });
    }
    if (p === '/api/v1/textbook-documents/search-lesson') {
      let q = {};
      try { q = JSON.parse(body.toString() || '{}'); } catch { return json(422, { detail: '请求格式错误' }); }
      const t = String(q.lesson_title || '').trim();
      if (t && '一天的食物'.includes(t)) {
        return json(200, { found: true, results: [{ title: '一天的食物', subject: '科学', version: '教科版', is_ai_extracted: true, content: '## 内容要求\n- 知道人体需要多种营养' }] });
      }
      return json(200, { found: false, results: [], message: '未检索到相关课标' });
    }
    json(404, { detail: '未找到' });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    kind: 'mock',
    base,
    stop: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
  };
}
