// Development login in place of the WeChat scan: the page asks for a login
// configuration with its ticket, our login page (the `auth_url`) shows a QR
// code of itself and a confirm button, and the page polls until the ticket is
// confirmed. Tokens are handed out only through the poll; the database keeps
// their hashes.
#include <regex>

#include "context.h"
#include "static_assets.h"

namespace lumora::service {

namespace {

constexpr int kTicketMinutes = 10;

const std::string& checked_ticket(const std::string& t) {
  static const std::regex ok(R"(^[A-Za-z0-9_\-]{4,128}$)");
  if (!std::regex_match(t, ok)) fail(422, "登录凭据 ticket 格式不正确");
  return t;
}

User user_by_id(Db& db, int64_t id) {
  auto row = db.one("SELECT id, username, full_name FROM users WHERE id = ?", {id});
  if (!row) fail(404, "用户不存在");
  return User{(*row)["id"].get<int64_t>(), (*row)["username"].get<std::string>(),
              (*row)["full_name"].get<std::string>()};
}

}  // namespace

std::vector<std::string> schema_wechat() {
  return {
      "CREATE TABLE login_tickets ("
      " ticket TEXT PRIMARY KEY,"
      " created_at INTEGER NOT NULL,"      // unix seconds
      " user_id INTEGER REFERENCES users(id) ON DELETE CASCADE,"
      " confirmed_at INTEGER)",
  };
}

std::string issue_token(Db& db, int64_t user_id) {
  std::string token = "lt_" + random_hex(24);
  db.exec("INSERT INTO sessions(token_hash, user_id) VALUES (?, ?)", {sha256_hex(token), user_id});
  return token;
}

void register_wechat_routes(ServiceContext& ctx) {
  ctx.get(R"(/api/v1/wechat/web-me)", [](Call& c) { c.reply(c.user().profile()); });

  ctx.get(R"(/api/v1/wechat/web-login-url)", [](Call& c) {
    std::string ticket = c.query("ticket");
    if (ticket.empty()) ticket = "dt_" + random_hex(12);
    checked_ticket(ticket);
    // Only our own pages may be the landing page: no open redirect.
    std::string next = c.query("next", "/static/wechat-callback.html");
    static const std::regex local_page(R"(^/static/[A-Za-z0-9_\-]+\.html$)");
    if (!std::regex_match(next, local_page)) next = "/static/wechat-callback.html";
    // Each showing of the gate makes a ticket; forget the stale ones.
    c.ctx.db.exec("DELETE FROM login_tickets WHERE created_at < strftime('%s','now') - 86400");
    c.ctx.db.exec("INSERT OR IGNORE INTO login_tickets(ticket, created_at) VALUES (?, strftime('%s','now'))",
                  {ticket});
    std::string base = c.base_url();
    std::string redirect = base + next + "?ticket=" + url_encode(ticket);
    c.reply(json{{"app_id", "lumora-dev-login"},
                 {"scope", "snsapi_login"},
                 {"redirect_uri", redirect},
                 {"state", ticket},
                 {"auth_url", base + "/static/dev-login.html?ticket=" + url_encode(ticket)},
                 {"ticket", ticket},
                 {"mode", "development"}});
  });

  // QR code of our login page for this ticket (scanned by a phone on the same network).
  ctx.get(R"(/api/v1/wechat/login-qr)", [](Call& c) {
    const std::string& ticket = checked_ticket(c.query("ticket"));
    c.reply_bytes(qr_png(c.base_url() + "/static/dev-login.html?ticket=" + url_encode(ticket)), "image/png");
  });

  ctx.post(R"(/api/v1/wechat/dev-confirm)", [](Call& c) {
    json body = c.body();
    std::string ticket = checked_ticket(req_string(body, "ticket"));
    std::string username = opt_string(body, "username", "teacher");
    std::string full_name = opt_string(body, "full_name", "");
    static const std::regex uname(R"(^[A-Za-z0-9_.\-]{1,64}$)");
    if (!std::regex_match(username, uname)) fail(422, "用户名只能包含字母、数字、下划线、点和连字符");
    if (full_name.size() > 120) fail(422, "姓名过长");
    Db& db = c.ctx.db;
    auto row = db.one("SELECT created_at, strftime('%s','now') - created_at AS age FROM login_tickets WHERE ticket = ?",
                      {ticket});
    if (!row) fail(404, "登录二维码不存在，请在桌面端刷新二维码");
    if ((*row)["age"].get<int64_t>() > kTicketMinutes * 60) fail(410, "登录二维码已过期，请在桌面端刷新二维码");
    User u = db.transaction([&] {
      auto existing = db.one("SELECT id FROM users WHERE username = ?", {username});
      int64_t id;
      if (existing) {
        id = (*existing)["id"].get<int64_t>();
        if (!full_name.empty()) db.exec("UPDATE users SET full_name = ? WHERE id = ?", {full_name, id});
      } else {
        id = db.insert("INSERT INTO users(username, full_name) VALUES (?, ?)",
                       {username, full_name.empty() ? std::string("演示教师") : full_name});
      }
      db.exec("UPDATE login_tickets SET user_id = ?, confirmed_at = strftime('%s','now') WHERE ticket = ?",
              {id, ticket});
      return user_by_id(db, id);
    });
    c.reply(json{{"ok", true}, {"message", "已确认登录，请回到桌面端"}, {"user", u.profile()}});
  });

  ctx.get(R"(/api/v1/wechat/web-login-poll)", [](Call& c) {
    std::string ticket = c.query("ticket");
    if (ticket.empty()) fail(422, "缺少参数 ticket");
    checked_ticket(ticket);
    Db& db = c.ctx.db;
    auto row = db.one(
        "SELECT user_id, strftime('%s','now') - confirmed_at AS since FROM login_tickets "
        "WHERE ticket = ? AND user_id IS NOT NULL",
        {ticket});
    if (!row || (*row)["since"].get<int64_t>() > kTicketMinutes * 60) {
      c.reply(json{{"logged_in", false}});
      return;
    }
    User u = user_by_id(db, (*row)["user_id"].get<int64_t>());
    c.reply(json{{"logged_in", true}, {"token", issue_token(db, u.id)}, {"user", u.profile()}});
  });

  // The callback page posts the login message to its parent window, naming the
  // target origin explicitly: the configured page origins, or a loopback test
  // origin, whichever the embedding page has.
  auto callback = std::make_shared<std::string>();
  for (auto& a : embedded_static_assets())
    if (a.path == "wechat-callback.html") *callback = std::string(a.bytes);
  ctx.get(R"(/static/wechat-callback\.html)", [callback](Call& c) {
    json origins = c.ctx.settings.page_origins;
    std::string page = *callback;
    const std::string marker = "/*ALLOWED_ORIGINS*/[]";
    auto pos = page.find(marker);
    if (pos != std::string::npos) page.replace(pos, marker.size(), origins.dump());
    c.res.set_header("Cache-Control", "no-store");
    c.reply_bytes(page, "text/html; charset=utf-8");
  });
}

}  // namespace lumora::service
