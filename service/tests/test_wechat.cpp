// Development login: configuration, confirm, poll, profile, callback page.
#include <fstream>

#include "context.h"
#include "db.h"
#include "harness.h"

namespace lumora::service::testing {

using Login = ServiceTest;

TEST_F(Login, ConfigurationPointsAtOurLoginPage) {
  // The ticket passed here must come back unchanged as state.
  Reply r = get("/api/v1/wechat/web-login-url?next=%2Fstatic%2Fwechat-callback.html&ticket=dt_abc123xyz");
  ASSERT_EQ(r.status, 200) << r.body;
  json j = r.json_body();
  // The keys are only checked to be strings; app_id may be empty, as a later test expects, so it
  // is left out of the non-empty check.
  for (const char* k : {"app_id", "scope", "redirect_uri", "state", "auth_url"})
    ASSERT_TRUE(j.contains(k) && j[k].is_string()) << k;
  for (const char* k : {"scope", "redirect_uri", "state", "auth_url"}) EXPECT_FALSE(j[k].get<std::string>().empty()) << k;
  EXPECT_EQ(j["state"], "dt_abc123xyz");
  std::string auth = j["auth_url"];
  // rfind(prefix, 0) == 0 is a starts-with test: the auth URL must begin with this service's own
  // login page for the ticket.
  EXPECT_EQ(auth.rfind(service().base() + "/static/dev-login.html?ticket=dt_abc123xyz", 0), 0u) << auth;
  EXPECT_NE(j["redirect_uri"].get<std::string>().find("/static/wechat-callback.html"), std::string::npos);

  // The login page's QR code is a real PNG.
  Reply qr = get("/api/v1/wechat/login-qr?ticket=dt_abc123xyz");
  ASSERT_EQ(qr.status, 200);
  EXPECT_EQ(qr.header("Content-Type"), "image/png");
  // These are the eight signature bytes that open every PNG file.
  EXPECT_EQ(qr.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  // Another site as landing page is refused (replaced by ours).
  Reply open = get("/api/v1/wechat/web-login-url?next=https%3A%2F%2Fevil.example%2F&ticket=dt_abc123xyz");
  // Off-site next values must not show up in redirect_uri.
  EXPECT_EQ(open.json_body()["redirect_uri"].get<std::string>().find("evil"), std::string::npos);
}

TEST_F(Login, PollConfirmPollThenProfile) {
  std::string t = "dt_k3j2h1x";
  get("/api/v1/wechat/web-login-url?next=%2Fstatic%2Fwechat-callback.html&ticket=" + t);
  Reply before = get("/api/v1/wechat/web-login-poll?ticket=" + t);
  EXPECT_EQ(before.status, 200);
  EXPECT_EQ(before.json_body()["logged_in"], false);

  Reply ok = post("/api/v1/wechat/dev-confirm", {{"ticket", t}, {"full_name", "王老师"}});
  ASSERT_EQ(ok.status, 200) << ok.body;

  Reply after = get("/api/v1/wechat/web-login-poll?ticket=" + t);
  json j = after.json_body();
  ASSERT_EQ(j["logged_in"], true);
  std::string token = j["token"];
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(j["user"]["full_name"], "王老师");
  EXPECT_TRUE(j["user"]["id"].is_number_integer());

  Reply me = get("/api/v1/wechat/web-me", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.json_body()["full_name"], "王老师");
  // The profile must name the same account id the poll returned.
  EXPECT_EQ(me.json_body()["id"], j["user"]["id"]);
}

TEST_F(Login, ProfileRejectsMissingOrUnknownTokens) {
  expect_error(get("/api/v1/wechat/web-me"), 401);
  expect_error(get("/api/v1/wechat/web-me", "lt_not-a-real-token"), 401);
  auto c = client();
  // A non-Bearer Authorization scheme is refused with 401, the same as no token.
  auto r = c.Get("/api/v1/wechat/web-me", {{"Authorization", "Basic abc"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

TEST_F(Login, ConfirmErrors) {
  expect_error(post("/api/v1/wechat/dev-confirm", {{"ticket", "dt_never_issued"}}), 404);
  // A malformed ticket gets 422, while a well-formed ticket that was never issued gets 404.
  expect_error(post("/api/v1/wechat/dev-confirm", {{"ticket", "bad ticket!"}}), 422);
  expect_error(post("/api/v1/wechat/dev-confirm", json::object()), 422);
  // Polling without a ticket is a 422.
  expect_error(get("/api/v1/wechat/web-login-poll"), 422);
}

TEST_F(Login, TokensAreNotStoredInTheClear) {
  std::string token = login("alice");
  // The database file never contains the token text.
  std::ifstream in(service().data_dir() / "lumora.sqlite3", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The WAL file is read as well, because recent writes may sit there; if it does not exist,
  // nothing is appended.
  std::ifstream wal(service().data_dir() / "lumora.sqlite3-wal", std::ios::binary);
  all.append((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find(token), std::string::npos);
}

TEST_F(Login, CallbackPageNamesExplicitTargetOrigins) {
  Reply r = get("/static/wechat-callback.html?ticket=dt_x1y2z3");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("lumora_wx_login"), std::string::npos);
  EXPECT_NE(r.body.find("[\"lumora://localhost\"]"), std::string::npos);
  EXPECT_EQ(r.body.find("postMessage(data, '*')"), std::string::npos);
  EXPECT_EQ(r.body.find("\"*\""), std::string::npos);
}

class LoginWithOrigins : public ServiceTest {
  std::vector<std::string> service_args() const override {
    // The origins must appear in the callback page's array in the order they were given.
    return {"--page-origin", "lumora://localhost", "--page-origin", "https://school.example"};
  }
};

TEST_F(LoginWithOrigins, CallbackAndCorsFollowTheSetting) {
  Reply r = get("/static/wechat-callback.html?ticket=dt_x1y2z3");
  EXPECT_NE(r.body.find("[\"lumora://localhost\",\"https://school.example\"]"), std::string::npos) << r.body;
  auto c = client();
  auto ok = c.Get("/api/v1/ping", {{"Origin", "https://school.example"}});
  // A configured origin is echoed back in the CORS header.
  EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Origin"), "https://school.example");
}

}  // namespace lumora::service::testing

namespace lumora::service::testing {

// The typed name chooses the account; no name is the default teacher.
TEST_F(Login, TheTypedNameChoosesTheAccount) {
  auto me = [&](const std::string& token) { return get("/api/v1/wechat/web-me", token).json_body(); };
  json zhang = me(login("", "张老师"));
  json li = me(login("", "李老师"));
  // Surrounding spaces are trimmed, so " 张老师 " reaches the same account as "张老师".
  json zhang_again = me(login("", " 张老师 "));
  // An empty name gives the default teacher, who must be distinct from both named teachers.
  json nobody = me(dev_login(service().port(), ""));
  EXPECT_EQ(zhang["full_name"], "张老师");
  EXPECT_EQ(li["full_name"], "李老师");
  EXPECT_NE(zhang["id"], li["id"]);
  EXPECT_EQ(zhang_again["id"], zhang["id"]);
  EXPECT_NE(nobody["id"], zhang["id"]);
  EXPECT_NE(nobody["id"], li["id"]);
  // Logging in as somebody else renames nobody.
  EXPECT_EQ(me(login("", "张老师"))["full_name"], "张老师");
  // One teacher's courseware is not the other's.
  std::string zt = login("", "张老师"), lt = login("", "李老师");
  Reply made = post("/api/v1/exam/create-paper-from-questions", {{"question_ids", {1}}}, zt);
  ASSERT_EQ(made.status, 200);
  // my-papers is an array holding only the caller's papers: one for 张老师 and none for 李老师.
  EXPECT_EQ(get("/api/v1/exam/my-papers", zt).json_body().size(), 1u);
  EXPECT_EQ(get("/api/v1/exam/my-papers", lt).json_body().size(), 0u);
  // A 123-byte name is refused with 422.
  expect_error(post("/api/v1/wechat/dev-confirm", {{"ticket", "dt_whatever"}, {"full_name", std::string(41 * 3, 'a')}}), 422);
}

TEST_F(Login, ATicketYieldsItsTokenOnce) {
  const std::string t = "dt_once12345";
  get("/api/v1/wechat/web-login-url?ticket=" + t);
  ASSERT_EQ(post("/api/v1/wechat/dev-confirm", {{"ticket", t}}).status, 200);
  json first = get("/api/v1/wechat/web-login-poll?ticket=" + t).json_body();
  ASSERT_EQ(first["logged_in"], true);
  // The ticket is spent after the first successful poll: later polls say false and a second
  // confirm gets 410, yet the token already handed out keeps working.
  EXPECT_EQ(get("/api/v1/wechat/web-login-poll?ticket=" + t).json_body()["logged_in"], false);
  expect_error(post("/api/v1/wechat/dev-confirm", {{"ticket", t}}), 410);
  EXPECT_EQ(get("/api/v1/wechat/web-me", first["token"].get<std::string>()).status, 200);
}

TEST_F(Login, SessionsEndAfterThirtyDaysWithoutUse) {
  std::string idle = login("", "张老师"), recent = login("", "张老师");
  {
    Db db(service().data_dir() / "lumora.sqlite3");
    // 31 × 86400 = 2,678,400 seconds sets this session just past the 30-day idle limit; the next
    // update puts the other 29 days (2,505,600 seconds) back, still inside it.
    db.exec("UPDATE sessions SET last_used = CAST(strftime('%s','now') AS INTEGER) - 31 * 86400 WHERE token_hash = ?",
            {sha256_hex(idle)});
    db.exec("UPDATE sessions SET last_used = CAST(strftime('%s','now') AS INTEGER) - 29 * 86400 WHERE token_hash = ?",
            {sha256_hex(recent)});
  }
  expect_error(get("/api/v1/wechat/web-me", idle), 401);
  EXPECT_EQ(get("/api/v1/wechat/web-me", recent).status, 200);
  // Using it counts: the 29-day-old session starts its 30 days again.
  Db db(service().data_dir() / "lumora.sqlite3");
  // Using the session moved last_used to within 600 seconds of now.
  EXPECT_LT(db.scalar("SELECT CAST(strftime('%s','now') AS INTEGER) - last_used FROM sessions WHERE token_hash = ?",
                      {sha256_hex(recent)}),
            600);
}

TEST_F(Login, ConfigurationHasNoWeChatAppId) {
  json j = get("/api/v1/wechat/web-login-url?ticket=dt_noapp123").json_body();
  // With no app configured, app_id is the empty string, not a missing key.
  EXPECT_EQ(j["app_id"], "");
}

// Links handed out are built from the listening address or --public-url,
// never from the request's Host header.
TEST_F(Login, LinksIgnoreTheHostHeader) {
  std::string t = login();
  Reply made = post("/api/v1/exam/create-paper-from-questions", {{"question_ids", {1}}}, t);
  std::string pid = std::to_string(made.json_body()["paper_id"].get<int64_t>());
  auto c = client();
  // For the login URL, the paper id lands in the unused x parameter; both answers must use the
  // listening address, not the Host header.
  for (const char* path : {"/api/v1/wechat/qrcode/", "/api/v1/wechat/web-login-url?ticket=dt_hosthdr1&x="}) {
    auto r = c.Get((std::string(path) + pid).c_str(), {{"Host", "evil.example"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.find("evil"), std::string::npos) << r->body;
    EXPECT_NE(r->body.find(service().base()), std::string::npos) << r->body;
  }
  // After the restart, the student-facing links must start with the public URL.
  restart({"--public-url", "https://school.example/lumora"});
  auto r = client().Get(("/api/v1/wechat/qrcode/" + pid).c_str(), {{"Host", "evil.example"}});
  ASSERT_TRUE(r);
  json j = json::parse(r->body);
  EXPECT_EQ(j["qrcode_url"].get<std::string>().rfind("https://school.example/lumora/static/qr/", 0), 0u) << r->body;
  EXPECT_EQ(j["student_url"].get<std::string>().rfind("https://school.example/lumora/static/", 0), 0u) << r->body;
  // Logging in still runs on this computer, at the address it asked.
  auto u = client().Get("/api/v1/wechat/web-login-url?ticket=dt_public12345", {{"Host", "evil.example"}});
  ASSERT_TRUE(u);
  json links = json::parse(u->body);
  // Login links still point at this computer's own address, not at the public URL.
  EXPECT_EQ(links["auth_url"].get<std::string>().rfind(service().base() + "/static/dev-login.html?ticket=", 0), 0u)
      << u->body;
  EXPECT_EQ(links["redirect_uri"].get<std::string>().rfind(service().base() + "/static/", 0), 0u) << u->body;
  // Logging in still works after the restart with a public URL.
  EXPECT_FALSE(login("王老师").empty());
}

}  // namespace lumora::service::testing
