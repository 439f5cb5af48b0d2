/*
 * Gives each test its own database with every module's schema, one teacher and one paper. SetUp
 * makes a unique temporary directory and opens a SQLite file in it. It migrates all schemas,
 * inserts three bank questions and builds the paper from them, then records the paper's question
 * ids in position order. Tests create exams through publish, and TearDown closes the database
 * before deleting the directory.
 */
#include "exam_fixture.h"

#include <unistd.h>

#include <random>

#include "local_time.h"
#include "registry.h"

namespace lumora::service::testing {

namespace fs = std::filesystem;

void ExamRules::SetUp() {
  std::random_device rd;
  // Process id plus a random number keeps parallel test processes and repeated runs from sharing a
  // directory.
  dir_ = fs::temp_directory_path() / ("lumora-exam-rules-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(dir_);
  db_ = std::make_unique<Db>(dir_ / "lumora.sqlite3");
  for (const Module& m : service_modules()) db_->migrate(m.name, m.schema());
  teacher_ = db_->insert("INSERT INTO users(username, full_name) VALUES ('t', '测试老师')");

  auto q = [](const char* type, const char* content, json options, const char* answer, double score) {
    NewQuestion n;
    n.type = type;
    n.content = content;
    n.options = std::move(options);
    n.answer = answer;
    n.score = score;
    n.analysis = "解析";
    return n;
  };
  // The scores 4, 3 and 3 add up to the max_score of 10 that the grading tests expect.
  std::vector<int64_t> bank = {
      insert_question(*db_, q(kSingleChoice, "水在多少度结冰？", {{"A", "0℃"}, {"B", "100℃"}}, "A", 4), std::nullopt, {},
                      "bank"),
      insert_question(*db_, q(kTrueFalse, "光沿直线传播。", {{"A", "正确"}, {"B", "错误"}}, "A", 3), std::nullopt, {},
                      "bank"),
      insert_question(*db_, q(kFillBlank, "植物通过____吸收水分。", nullptr, "根", 3), std::nullopt, {}, "bank"),
  };
  NewPaper p;
  p.title = "第一单元测验";
  paper_ = create_paper(*db_, teacher_, p, bank);
  // Ordering by position makes questions_[i] follow the paper's order rather than row order.
  for (const auto& r : db_->query("SELECT question_id FROM paper_questions WHERE paper_id = ? ORDER BY position",
                                  {paper_}))
    questions_.push_back(r["question_id"].get<int64_t>());
}

void ExamRules::TearDown() {
  // The database is closed before its directory is removed. The error_code overload turns a failed
  // removal into silence instead of an exception.
  db_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

int64_t ExamRules::publish(const json& settings) { return publish_paper_as_exam(*db_, teacher_, paper_, settings); }

// A fixed local moment, so every deadline the tests compute is independent of the real clock.
int64_t ExamRules::t0() { return *local_time_to_unix("2025-03-01 08:00:00"); }

}  // namespace lumora::service::testing
