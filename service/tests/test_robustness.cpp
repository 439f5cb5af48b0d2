// Bad input never takes the service down or yields a 5xx: every JSON endpoint
// of the courseware, bank and paper families gets malformed and mistyped bodies.
#include "harness.h"

namespace lumora::service::testing {

using Robustness = ServiceTest;

// The paper is made first so the paper and question ids in the PUT paths below are real, and a 4xx
// there cannot come only from an unknown id.
TEST_F(Robustness, MalformedBodiesAnswerFourHundredsWithDetail) {
  std::string t = login();
  // Something to point ids at.
  Reply made = post("/api/v1/exam/create-paper-from-questions", {{"question_ids", {1, 2}}}, t);
  ASSERT_EQ(made.status, 200) << made.body;
  std::string pid = std::to_string(made.json_body()["paper_id"].get<int64_t>());
  json detail = get("/api/v1/exam/papers/" + pid + "/detail", t).json_body();
  // The first question of the new paper's detail supplies the question id used in the two question
  // PUT paths.
  std::string qid = std::to_string(detail["questions"][0]["id"].get<int64_t>());

  const std::vector<std::pair<std::string, std::string>> endpoints = {
      {"POST", "/api/v1/wechat/dev-confirm"},
      {"POST", "/api/v1/question/generate"},
      {"POST", "/api/v1/question/generate-scenario-batch"},
      {"POST", "/api/v1/question/export-temp-word"},
      {"POST", "/api/v1/exam/create-paper-from-questions"},
      {"PUT", "/api/v1/exam/papers/" + pid},
      {"PUT", "/api/v1/exam/papers/" + pid + "/questions/" + qid},
      {"PUT", "/api/v1/desktop/questions/" + qid},
      {"POST", "/api/v1/desktop/ppt-auto-quiz"},
      {"POST", "/api/v1/textbook-documents/search-lesson"},
  };
  // The body is 20000 '[' followed by 20000 ']': syntactically valid JSON nested 20000 levels
  // deep, so only a depth limit can turn it away.
  std::string deep(20000, '[');
  deep += std::string(20000, ']');
  const std::vector<std::string> bodies = {
      "",
      "{",
      "[]",
      "null",
      "42",
      "{\"title\":",
      "\xff\xfe\x00garbage",
      "{\"textbook_id\": {\"a\": 1}, \"question_ids\": [\"x\"], \"title\": [], \"lesson_title\": false}",
      "{\"textbook_id\": 1e400, \"question_ids\": [1.5], \"options\": \"A\", \"slide_texts\": {}}",
      "{\"ticket\": \"\\ud800\", \"content\": \"\\ud800\", \"options\": {\"A\": 1}}",
      deep,
  };
  for (const auto& [method, path] : endpoints) {
    // An index is kept rather than a range loop, because body 7 is judged by its position.
    for (size_t i = 0; i < bodies.size(); ++i) {
      const std::string& body = bodies[i];
      Reply r = send(method, path, body, "application/json", t);
      // A status of 0 is read as the service having died, and ASSERT ends the whole test at the
      // first such body.
      ASSERT_NE(r.status, 0) << method << " " << path << " died on " << body.substr(0, 40);
      EXPECT_LT(r.status, 500) << method << " " << path << " " << r.body;
      // Body 7 mistypes fields that only some endpoints read; the others may ignore them.
      if (i == 7 && r.status < 300) continue;
      EXPECT_GE(r.status, 400) << method << " " << path << " accepted " << body.substr(0, 40);
      EXPECT_FALSE(r.detail().empty()) << method << " " << path << " " << r.body;
    }
  }
  // After 10 endpoints × 11 bodies = 110 requests, the service must still answer.
  EXPECT_EQ(get("/api/v1/ping").status, 200);
}

// A million levels of nesting once overflowed the stack of whatever copied the
// value; now the parse refuses it before anything walks it.
TEST_F(Robustness, DeeplyNestedBodiesAreRefusedAndTheServiceLives) {
  std::string t = login();
  // One million levels means 2,000,000 bracket bytes per body, plus the prefix and suffix.
  const size_t levels = 1000000;
  // nested puts the bracket run where a value is expected; for example,
  // nested("{\"question_ids\":", "}") gives {"question_ids":[[[…]]]}.
  auto nested = [&](const std::string& prefix, const std::string& suffix) {
    std::string s = prefix;
    s.append(levels, '[');
    s.append(levels, ']');
    return s + suffix;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/v1/online-exams/1/submit", nested("{\"submission_id\":1,\"answers\":{\"1\":", "}}")},
      {"/api/v1/question/export-temp-word", nested("{\"question_ids\":", "}")},
      {"/api/v1/desktop/ppt-auto-quiz", nested("{\"ppt_title\":\"x\",\"slide_texts\":", "}")},
      // Brackets inside strings do not count.
      {"/api/v1/online-exams/1/submit", "{\"submission_id\":1,\"answers\":{\"1\":\"" + std::string(10000, '[') + "\"}," +
                                            nested("\"x\":", "}")},
  };
  for (const auto& [path, body] : cases) {
    Reply r = send("POST", path, body, "application/json", t);
    ASSERT_NE(r.status, 0) << path << " took the service down";
    // Every case, the string-bracket one included, must fail with 422 because of the real nesting,
    // and the detail must contain 嵌套.
    expect_error(r, 422);
    EXPECT_NE(r.detail().find("嵌套"), std::string::npos) << r.body;
  }
  EXPECT_EQ(get("/api/v1/ping").status, 200);
}

TEST_F(Robustness, HostileIdsAndQueries) {
  std::string t = login();
  // The paths cover ids past the int64 range (99999999999999999999) and exactly 2^64
  // (18446744073709551616), zero, a negative id, a quoted SQL fragment and an empty textbook_id,
  // and encoded "../" walks. Each must be a 4xx, never a 5xx.
  for (std::string path : {"/api/v1/question/99999999999999999999", "/api/v1/question/0",
                           "/api/v1/desktop/ppts/18446744073709551616/quiz", "/api/v1/wechat/qrcode/-1",
                           "/api/v1/question/?textbook_id=1%27%20OR%201=1--", "/api/v1/basic/units?textbook_id=",
                           "/api/v1/papers/1%2F..%2F..%2Fetc/export/word", "/files/ppts/%2e%2e%2flumora.sqlite3"}) {
    Reply r = get(path, t);
    EXPECT_GE(r.status, 400) << path;
    EXPECT_LT(r.status, 500) << path << " " << r.body;
  }
  // A keyword with SQL metacharacters is just text.
  Reply r = get("/api/v1/question/?textbook_id=1&keyword=%27%3B%20DROP%20TABLE%20questions%3B--", t);
  EXPECT_EQ(r.status, 200);
  // The next request shows textbook 1 does hold questions, so this empty list comes from the
  // keyword matching nothing, not from an empty table.
  EXPECT_TRUE(r.json_body()["questions"].empty());
  EXPECT_FALSE(get("/api/v1/question/?textbook_id=1&limit=200").json_body()["questions"].empty());
}

}  // namespace lumora::service::testing
