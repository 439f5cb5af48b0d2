// Framework behaviour every route family relies on: CORS, JSON error answers,
// static pages, migrations across restarts.
#include <unistd.h>

#include "harness.h"

namespace lumora::service::testing {

using Framework = ServiceTest;

// The body must equal {"ok": true} exactly, so any extra field added to the ping answer fails this
// test.
TEST_F(Framework, PingAnswersTinyJson) {
  Reply r = get("/api/v1/ping");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json_body(), json({{"ok", true}}));
}

// A path that no route matches goes through the same expect_error check with 404 as every other
// error answer in these tests.
TEST_F(Framework, UnknownRouteIsJson404) { expect_error(get("/api/v1/no-such-thing"), 404); }

TEST_F(Framework, PreflightAllowsHostAndLoopbackOrigins) {
  // The three origins are the custom lumora scheme, a loopback address with a port, and localhost
  // on another port, so the allow rule cannot be tied to a single port.
  for (std::string origin : {"lumora://localhost", "http://127.0.0.1:5173", "http://localhost:9"}) {
    auto c = client();
    httplib::Headers h = {{"Origin", origin},
                          {"Access-Control-Request-Method", "POST"},
                          {"Access-Control-Request-Headers", "authorization,content-type"}};
    auto r = c.Options("/api/v1/desktop/ppts", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    // The request's origin must come back verbatim, not as a wildcard.
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), origin);
    // The preflight asked for the header names in lower case, but the answer is searched for the
    // capitalised names. DELETE must be listed even though only POST was asked for, so the allowed
    // methods are not a copy of the request.
    EXPECT_NE(r->get_header_value("Access-Control-Allow-Headers").find("Authorization"), std::string::npos);
    EXPECT_NE(r->get_header_value("Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);
    EXPECT_NE(r->get_header_value("Access-Control-Allow-Methods").find("DELETE"), std::string::npos);
  }
}

TEST_F(Framework, CorsOnAnswersAndErrorsButNotForStrangers) {
  auto c = client();
  auto ok = c.Get("/api/v1/ping", {{"Origin", "lumora://localhost"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Origin"), "lumora://localhost");
  // A count of exactly one shows the header is added only once to a normal answer.
  EXPECT_EQ(ok->get_header_value_count("Access-Control-Allow-Origin"), 1u);
  // Without a token, web-me answers 401. That error answer must still carry the CORS header, once,
  // for an allowed loopback origin.
  auto err = c.Get("/api/v1/wechat/web-me", {{"Origin", "http://127.0.0.1:3000"}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->status, 401);
  EXPECT_EQ(err->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:3000");
  EXPECT_EQ(err->get_header_value_count("Access-Control-Allow-Origin"), 1u);
  auto evil = c.Get("/api/v1/ping", {{"Origin", "https://evil.example"}});
  ASSERT_TRUE(evil);
  // An origin outside the allowed set still gets an answer, but with no Allow-Origin header at
  // all.
  EXPECT_FALSE(evil->has_header("Access-Control-Allow-Origin"));
}

TEST_F(Framework, MalformedBodiesAre422) {
  std::string token = login();
  // Any JSON-taking endpoint will do; the login confirm parses its body first.
  for (std::string body : {"", "{", "[1,2]", "\"text\"", "{\"ticket\": 5}"}) {
    expect_error(send("POST", "/api/v1/wechat/dev-confirm", body, "application/json"), 422);
  }
}

TEST_F(Framework, EmbeddedStaticPagesAreServed) {
  Reply r = get("/static/dev-login.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.header("Content-Type").find("text/html"), std::string::npos);
  // The page is searched for a marker sentence, which proves its content was served and not just a
  // 200.
  EXPECT_NE(r.body.find("在本机确认登录"), std::string::npos);
  expect_error(get("/static/missing.html"), 404);
  // A ".." segment aimed at the database file must give 404, not the file.
  expect_error(get("/static/../lumora.sqlite3"), 404);
}

TEST_F(Framework, StoredFilesOnlyUnderGeneratedNames) {
  // The encoded slash keeps ".." inside one path segment.
  expect_error(get("/files/ppts/..%2Flumora.sqlite3"), 404);
  // A well-formed 32-hex-character name with no stored file behind it is also 404, so the shape of
  // a name alone serves nothing.
  expect_error(get("/files/ppts/0123456789abcdef0123456789abcdef.pptx"), 404);
}

TEST(FrameworkRestart, DatabaseSurvivesRestartAndSessionsPersist) {
  // Two services on the same folder one after the other: migrations run once,
  // a token issued by the first is still valid in the second.
  auto dir = std::filesystem::temp_directory_path() / ("lumora-restart-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::string token;
  {
    ServiceProcess first({}, dir);
    httplib::Client c("127.0.0.1", first.port());
    // Open the ticket, confirm it, then poll. The token is read from the poll answer.
    c.Get("/api/v1/wechat/web-login-url?ticket=dt_restart1");
    c.Post("/api/v1/wechat/dev-confirm", R"({"ticket":"dt_restart1"})", "application/json");
    auto poll = c.Get("/api/v1/wechat/web-login-poll?ticket=dt_restart1");
    ASSERT_TRUE(poll);
    token = json::parse(poll->body)["token"];
  }
  {
    // The first ServiceProcess was destroyed when its block ended, so the two services never use
    // the folder at the same time.
    ServiceProcess second({}, dir);
    httplib::Client c("127.0.0.1", second.port());
    auto me = c.Get("/api/v1/wechat/web-me", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200) << me->body;
  }
  std::filesystem::remove_all(dir);
}

class SmallUploads : public ServiceTest {
  // This fixture's service is started with a 1 MB upload limit.
  std::vector<std::string> service_args() const override { return {"--max-upload-mb", "1"}; }
};

TEST_F(SmallUploads, OversizedBodyIsJson413) {
  // 2 * 1024 * 1024 bytes of 'x' is twice the limit and is not valid JSON either. Getting 413
  // rather than 422 shows the size check runs before the body is parsed.
  std::string big(2 * 1024 * 1024, 'x');
  expect_error(send("POST", "/api/v1/wechat/dev-confirm", big, "application/json"), 413);
}

}  // namespace lumora::service::testing
