// Requests that do not come from the teacher's own computer. The service is
// restarted with --local-peer naming another address, so the tests' loopback
// connections count as a phone on the school network.
#include <cstdlib>
#include <functional>

#include "harness.h"

namespace lumora::service::testing {

class Strangers : public ServiceTest {
 protected:
  // The teacher logs in and publishes an exam on this computer; then the
  // service restarts and every test request is a stranger's.
  void SetUp() override {
    ServiceTest::SetUp();
    token_ = login("", "张老师");
    Reply made = post("/api/v1/exam/create-paper-from-questions", {{"question_ids", {1, 2}}, {"title", "期中测验"}}, token_);
    ASSERT_EQ(made.status, 200) << made.body;
    paper_ = made.json_body()["paper_id"];
    Reply exam = post("/api/v1/online-exams/create", {{"paper_id", paper_}, {"title", "期中测验"}}, token_);
    ASSERT_EQ(exam.status, 200) << exam.body;
    exam_ = exam.json_body()["id"];
    // The host's own download needs no token.
    ASSERT_EQ(get(word_path()).status, 200);
    restart({"--local-peer", "192.0.2.1"});
  }
  std::string word_path() const { return "/api/v1/papers/" + std::to_string(paper_) + "/export/word"; }

  std::string token_;
  int64_t paper_ = 0;
  int64_t exam_ = 0;
};

TEST_F(Strangers, AnswerKeyNeedsTheOwnersToken) {
  expect_error(get(word_path()), 401);
  expect_error(get(word_path(), "lt_forged"), 401);
  Reply own = get(word_path(), token_);
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(own.body.substr(0, 2), "PK");
}

TEST_F(Strangers, CannotConfirmALogin) {
  Reply cfg = get("/api/v1/wechat/web-login-url?next=%2Fstatic%2Fwechat-callback.html&ticket=dt_phone123");
  ASSERT_EQ(cfg.status, 200);
  expect_error(post("/api/v1/wechat/dev-confirm", {{"ticket", "dt_phone123"}, {"full_name", "张老师"}}), 403);
  EXPECT_EQ(get("/api/v1/wechat/web-login-poll?ticket=dt_phone123").json_body()["logged_in"], false);
}

TEST_F(Strangers, WritesWithoutLoginAreRateLimitedPerAddress) {
  struct Case {
    std::string what;
    std::function<Reply(int)> send;
  };
  const std::string enter = "/api/v1/online-exams/" + std::to_string(exam_) + "/enter";
  const std::vector<Case> cases = {
      {"exam entries", [&](int i) { return post(enter, {{"student_key", "k" + std::to_string(i)}}); }},
      {"login tickets",
       [&](int i) { return get("/api/v1/wechat/web-login-url?ticket=dt_flood" + std::to_string(i)); }},
      {"question generation",
       [&](int) { return post("/api/v1/question/generate", {{"textbook_id", 1}, {"question_count", 1}}); }},
  };
  for (const auto& c : cases) {
    int accepted = 0;
    Reply last;
    for (int i = 0; i < 100 && last.status != 429; ++i) {
      last = c.send(i);
      if (last.status == 200) ++accepted;
    }
    expect_error(last, 429);
    EXPECT_GT(accepted, 5) << c.what;  // a class's worth of ordinary use passes
    EXPECT_LT(accepted, 100) << c.what;
  }
  // The teacher's own requests (with a login) are not counted.
  EXPECT_EQ(post("/api/v1/question/generate", {{"textbook_id", 1}, {"question_count", 1}}, token_).status, 200);
}

TEST_F(Strangers, HandInsCannotBeGuessed) {
  const std::string base = "/api/v1/online-exams/" + std::to_string(exam_);
  Reply a = post(base + "/enter", {{"student_key", "a"}, {"source", "miniprogram"}});
  Reply b = post(base + "/enter", {{"student_key", "b"}});
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(b.status, 200);
  int64_t ida = a.json_body()["submission_id"], idb = b.json_body()["submission_id"];
  EXPECT_GT(ida, int64_t{1} << 32);
  EXPECT_LT(ida, int64_t{1} << 53);
  EXPECT_GT(std::llabs(ida - idb), 1000);
  for (int64_t guess : {idb + 1, idb - 1, int64_t{1}, int64_t{2}})
    expect_error(post(base + "/submit", {{"submission_id", guess}, {"answers", json::object()}}), 404);
  ASSERT_EQ(post(base + "/submit", {{"submission_id", ida}, {"answers", json::object()}}).status, 200);
  // The claimed mini-program entry is a web hand-in the teacher can reset.
  json row = get(base + "/scores", token_).json_body()["submissions"][0];
  EXPECT_EQ(row["source"], "web");
  EXPECT_EQ(del(base + "/submissions/" + std::to_string(ida), token_).status, 200);
}

}  // namespace lumora::service::testing
