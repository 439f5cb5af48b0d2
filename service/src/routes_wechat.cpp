// Development login in place of the WeChat scan: the page asks for a login
// configuration with its ticket, our login page (the `auth_url`) shows a QR
// code of itself, a name field and a confirm button that works only on this
// computer, and the page polls until the ticket is confirmed. A ticket yields
// its token once, through the poll; the database keeps only token hashes.
#include <ctime>
#include <regex>

#include "context.h"
#include "lesson_reports.h"
#include "rate_limit.h"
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

// The typed name, trimmed; 422 when it cannot be a person's name.
std::string checked_teacher_name(const std::string& raw) {
  std::string name = trim_text(raw);
  size_t chars = 0;
  for (unsigned char ch : name) {
    if (ch < 0x20 || ch == 0x7f) fail(422, "姓名不能包含控制字符");
    if ((ch & 0xC0) != 0x80) ++chars;
  }
  if (chars > 40) fail(422, "姓名过长（最多 40 个字）");
  return name;
}

// The account of a typed name (made on first use); no name: the default teacher.
int64_t account_for_name(Db& db, const std::string& name) {
  // Names are not unique keys in `users`; the account key is derived from
  // the name so one name always finds the same account.
  std::string username = name.empty() ? "teacher" : "name_" + sha256_hex(name).substr(0, 32);
  auto existing = db.one("SELECT id FROM users WHERE username = ?", {username});
  if (existing) return (*existing)["id"].get<int64_t>();
  return db.insert("INSERT INTO users(username, full_name) VALUES (?, ?)",
                   {username, name.empty() ? std::string("演示教师") : name});
}

}  // namespace

std::vector<std::string> schema_wechat() {
  return {
      "CREATE TABLE login_tickets ("
      " ticket TEXT PRIMARY KEY,"
      " created_at INTEGER NOT NULL,"      // unix seconds
      " user_id INTEGER REFERENCES users(id) ON DELETE CASCADE,"
      " confirmed_at INTEGER)",
      // When the poll handed out the ticket's token (a ticket yields one).
      "ALTER TABLE login_tickets ADD COLUMN used_at INTEGER",
  };
}

std::string issue_token(Db& db, int64_t user_id) {
  std::string token = "lt_" + random_hex(24);
  db.exec("INSERT INTO sessions(token_hash, user_id, last_used) VALUES (?, ?, ?)",
          {sha256_hex(token), user_id, static_cast<int64_t>(std::time(nullptr))});
  return token;
}

void register_wechat_routes(ServiceContext& ctx) {
  ctx.get(R"(/api/v1/wechat/web-me)", [](Call& c) { c.reply(c.user().profile()); });

  ctx.get(R"(/api/v1/wechat/web-login-url)", [](Call& c) {
    c.ctx.limit_rate(c, WriteKind::LoginTicket);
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
    // The login runs on the computer that asked, which may not reach the
    // address given to students' phones.
    std::string base = c.reached_url();
    std::string redirect = base + next + "?ticket=" + url_encode(ticket);
    // No WeChat app here: an empty app id tells the page to show our own
    // login page (auth_url) instead of the WeChat widget.
    c.reply(json{{"app_id", ""},
                 {"scope", "snsapi_login"},
                 {"redirect_uri", redirect},
                 {"state", ticket},
                 {"auth_url", base + "/static/dev-login.html?ticket=" + url_encode(ticket)},
                 {"ticket", ticket},
                 {"mode", "development"}});
  });

  // QR code of our login page for this ticket.
  ctx.get(R"(/api/v1/wechat/login-qr)", [](Call& c) {
    const std::string& ticket = checked_ticket(c.query("ticket"));
    c.reply_bytes(qr_png(c.reached_url() + "/static/dev-login.html?ticket=" + url_encode(ticket)), "image/png");
  });

  // The name typed on our login page chooses the account. Only the teacher's
  // own computer may confirm: anybody else on the network could otherwise
  // log in as any teacher.
  ctx.post(R"(/api/v1/wechat/dev-confirm)", [](Call& c) {
    if (!c.from_local_peer()) fail(403, "只能在运行教学服务的这台电脑上确认登录");
    json body = c.body();
    std::string ticket = checked_ticket(req_string(body, "ticket"));
    std::string name = checked_teacher_name(opt_string(body, "full_name", ""));
    Db& db = c.ctx.db;
    auto row = db.one(
        "SELECT strftime('%s','now') - created_at AS age, used_at FROM login_tickets WHERE ticket = ?", {ticket});
    if (!row) fail(404, "登录二维码不存在，请在桌面端刷新二维码");
    if (!(*row)["used_at"].is_null()) fail(410, "登录二维码已使用，请在桌面端刷新二维码");
    if ((*row)["age"].get<int64_t>() > kTicketMinutes * 60) fail(410, "登录二维码已过期，请在桌面端刷新二维码");
    User u = db.transaction([&] {
      int64_t id = account_for_name(db, name);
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
    // Claiming the ticket and making the session is one step, so two polls
    // racing for it cannot both get a token.
    auto outcome = db.transaction([&]() -> std::optional<std::pair<User, std::string>> {
      int64_t claimed = db.exec(
          "UPDATE login_tickets SET used_at = strftime('%s','now') WHERE ticket = ? AND user_id IS NOT NULL"
          " AND used_at IS NULL AND strftime('%s','now') - confirmed_at <= ?",
          {ticket, kTicketMinutes * 60});
      if (claimed == 0) return std::nullopt;
      auto row = db.one("SELECT user_id FROM login_tickets WHERE ticket = ?", {ticket});
      User u = user_by_id(db, (*row)["user_id"].get<int64_t>());
      return std::make_pair(u, issue_token(db, u.id));
    });
    if (!outcome) {
      c.reply(json{{"logged_in", false}});
      return;
    }
    c.reply(json{{"logged_in", true}, {"token", outcome->second}, {"user", outcome->first.profile()}});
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
