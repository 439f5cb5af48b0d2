// Question bank: browsing, detail, generation, SOLO rating.
#include <set>

#include "harness.h"

namespace lumora::service::testing {

using Bank = ServiceTest;

// Walks every seeded textbook. Each textbook needs units, its first unit needs lessons, and its
// questions are counted and their type names collected.
TEST_F(Bank, SeededTextbooksUnitsLessonsAndAtLeastSixtyQuestions) {
  json books = get("/api/v1/basic/textbooks").json_body();
  ASSERT_TRUE(books.is_array());
  ASSERT_GE(books.size(), 2u);
  size_t total = 0;
  std::set<std::string> types;
  for (const auto& b : books) {
    ASSERT_TRUE(b["id"].is_number_integer());
    ASSERT_TRUE(b["name"].is_string());
    json units = get("/api/v1/basic/units?textbook_id=" + std::to_string(b["id"].get<int64_t>())).json_body();
    ASSERT_FALSE(units.empty());
    json lessons = get("/api/v1/basic/lessons?unit_id=" + std::to_string(units[0]["id"].get<int64_t>())).json_body();
    ASSERT_FALSE(lessons.empty());
    EXPECT_TRUE(lessons[0]["name"].is_string());
    // At most 200 questions per textbook are counted. The count across all textbooks must reach
    // 60.
    json list = get("/api/v1/question/?textbook_id=" + std::to_string(b["id"].get<int64_t>()) + "&limit=200").json_body();
    for (const auto& q : list["questions"]) {
      types.insert(q["question_type"]["name"].get<std::string>());
      ++total;
    }
  }
  EXPECT_GE(total, 60u);
  // All five type names must occur somewhere across the textbooks, not necessarily in each one.
  for (const char* t : {"选择题", "判断题", "填空题", "情境题", "实验题"}) EXPECT_TRUE(types.count(t)) << t;
}

// Assumes textbook 1 exists. Each narrower filter must return strictly fewer questions but still
// some, so all three filters are shown to apply.
TEST_F(Bank, ListFiltersByUnitAndLessonAndDetailHasSubQuestions) {
  json units = get("/api/v1/basic/units?textbook_id=1").json_body();
  int64_t unit = units[0]["id"];
  json lessons = get("/api/v1/basic/lessons?unit_id=" + std::to_string(unit)).json_body();
  int64_t lesson = lessons[0]["id"];
  json all = get("/api/v1/question/?textbook_id=1&limit=200").json_body()["questions"];
  json by_unit = get("/api/v1/question/?textbook_id=1&limit=200&unit_id=" + std::to_string(unit)).json_body()["questions"];
  json by_lesson = get("/api/v1/question/?textbook_id=1&limit=200&unit_id=" + std::to_string(unit) +
                       "&lesson_id=" + std::to_string(lesson)).json_body()["questions"];
  EXPECT_GT(all.size(), by_unit.size());
  EXPECT_GT(by_unit.size(), by_lesson.size());
  EXPECT_FALSE(by_lesson.empty());
  for (const auto& q : by_lesson) EXPECT_EQ(q["lesson_id"], lesson);

  bool saw_subs = false;
  // Fetches each filtered question's detail. At least one must be a container whose sub-questions
  // number two or more and carry options as a JSON object.
  for (const auto& q : by_lesson) {
    Reply r = get("/api/v1/question/" + std::to_string(q["id"].get<int64_t>()));
    ASSERT_EQ(r.status, 200);
    json full = r.json_body();
    EXPECT_TRUE(full["content"].is_string());
    EXPECT_TRUE(full["question_type"]["name"].is_string());
    if (!full["sub_questions"].empty()) {
      saw_subs = true;
      EXPECT_GE(full["sub_questions"].size(), 2u);
      EXPECT_TRUE(full["sub_questions"][0]["options"].is_object());
    }
  }
  EXPECT_TRUE(saw_subs);
}

TEST_F(Bank, ErrorsAreJsonWithDetail) {
  // None of these requests carry a token. Unknown ids give 404 and badly typed or missing
  // parameters give 422. For example, textbook_id "x" gives 422 while the well-formed but unknown
  // 999 gives 404.
  expect_error(get("/api/v1/question/999999"), 404);
  expect_error(get("/api/v1/question/?textbook_id=abc"), 422);
  expect_error(get("/api/v1/question/?textbook_id=1&limit=0"), 422);
  expect_error(get("/api/v1/basic/units"), 422);
  expect_error(post("/api/v1/question-bank/questions/999999/solo-difficulty", json::object()), 404);
  expect_error(post("/api/v1/question/generate", {{"question_type", "选择题"}, {"question_count", 3}}), 422);
  expect_error(post("/api/v1/question/generate", {{"textbook_id", "x"}, {"question_count", 3}}), 422);
  expect_error(post("/api/v1/question/generate", {{"textbook_id", 999}, {"question_count", 3}}), 404);
  // A question_count of 0 is refused. The scenario batch also refuses a question type it does not
  // generate.
  expect_error(post("/api/v1/question/generate", {{"textbook_id", 1}, {"question_count", 0}}), 422);
  expect_error(post("/api/v1/question/generate-scenario-batch",
                    {{"textbook_id", 1}, {"question_type", "作文题"}, {"question_count", 1}}), 422);
}

// Generated questions are stored and read back by id. Each must be a choice question with exactly
// four options, a one-character answer that is one of the option keys, and an analysis naming the
// local rules.
TEST_F(Bank, GenerateChoiceQuestionsFromTheLesson) {
  json lessons = get("/api/v1/basic/lessons?unit_id=1").json_body();
  int64_t lesson = lessons[0]["id"];
  Reply r = post("/api/v1/question/generate", {{"textbook_id", 1}, {"unit_id", 1}, {"lesson_id", lesson},
                                               {"question_type", "选择题"}, {"question_count", 3}});
  ASSERT_EQ(r.status, 200) << r.body;
  json j = r.json_body();
  EXPECT_EQ(j["success"], true);
  ASSERT_EQ(j["questions"].size(), 3u);
  for (const auto& q : j["questions"]) {
    json full = get("/api/v1/question/" + std::to_string(q["id"].get<int64_t>())).json_body();
    EXPECT_EQ(full["question_type"]["name"], "选择题");
    ASSERT_TRUE(full["options"].is_object());
    EXPECT_EQ(full["options"].size(), 4u);
    std::string answer = full["answer"];
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_TRUE(full["options"].contains(answer));
    EXPECT_NE(full["analysis"].get<std::string>().find("本地规则"), std::string::npos);
  }
}

// unit_id and lesson_id are null, so generation covers the whole textbook. The reply lists
// container ids, and each container must have exactly sub_question_count children of the requested
// sub type.
TEST_F(Bank, ScenarioAndExperimentBatchesHaveThreeChoiceSubQuestions) {
  for (std::string type : {"情境题", "实验题"}) {
    Reply r = post("/api/v1/question/generate-scenario-batch",
                   {{"textbook_id", 2}, {"unit_id", nullptr}, {"lesson_id", nullptr}, {"question_count", 3},
                    {"sub_question_count", 3}, {"question_type", type}, {"sub_question_type", "选择题"}});
    ASSERT_EQ(r.status, 200) << r.body;
    json ids = r.json_body()["parent_question_ids"];
    ASSERT_EQ(ids.size(), 3u);
    for (const auto& id : ids) {
      json q = get("/api/v1/question/" + std::to_string(id.get<int64_t>())).json_body();
      EXPECT_EQ(q["question_type"]["name"], type);
      ASSERT_EQ(q["sub_questions"].size(), 3u);
      for (const auto& s : q["sub_questions"]) EXPECT_EQ(s["question_type"]["name"], "选择题");
    }
  }
}

// Rates every question of textbook 1. At least two distinct SOLO levels must come back, and every
// reasoning text must be non-empty.
TEST_F(Bank, SoloRatingGivesLevelAndReasoning) {
  json list = get("/api/v1/question/?textbook_id=1&limit=200").json_body()["questions"];
  std::set<std::string> levels;
  for (const auto& q : list) {
    // Sent with an empty body: the route must accept it without a JSON payload.
    Reply r = send("POST", "/api/v1/question-bank/questions/" + std::to_string(q["id"].get<int64_t>()) +
                               "/solo-difficulty", "", "application/json");
    ASSERT_EQ(r.status, 200) << r.body;
    json j = r.json_body();
    ASSERT_TRUE(j["solo_level"].is_string());
    EXPECT_FALSE(j["reasoning"].get<std::string>().empty());
    levels.insert(j["solo_level"]);
  }
  EXPECT_GE(levels.size(), 2u);  // not one answer for everything
}

}  // namespace lumora::service::testing
