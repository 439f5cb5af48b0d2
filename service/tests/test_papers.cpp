// Papers from the question cart, My papers, Word exports, QR codes, standards.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "harness.h"

namespace lumora::service::testing {

// Fixture with helpers that pick bank questions and publish a paper from them.
class Papers : public ServiceTest {
 protected:
  // Ids of the first n bank questions of textbook 1, including one with sub-questions.
  std::vector<int64_t> bank_ids(size_t n) {
    // Two passes over up to 200 questions of textbook 1. The first takes the first question that
    // has sub-questions (at most one), and the second adds plain questions until there are n. For
    // n = 4 this gives a parent at index 0 and three plain questions. If no parent exists, all
    // entries are plain, and fewer than n come back if the list runs short.
    std::vector<int64_t> ids;
    json list = get("/api/v1/question/?textbook_id=1&limit=200").json_body()["questions"];
    for (const auto& q : list)
      if (!q["sub_questions"].empty()) {
        ids.push_back(q["id"]);
        break;
      }
    for (const auto& q : list)
      if (ids.size() < n && q["sub_questions"].empty()) ids.push_back(q["id"]);
    return ids;
  }
  json create(const std::string& token, const std::vector<int64_t>& ids, const std::string& title = "单元测评") {
    // Publishes a practice paper for textbook 1, unit 1, with a null lesson_id. A non-200 answer
    // is only recorded by EXPECT_EQ, so the caller still gets whatever body came back.
    Reply r = post("/api/v1/exam/create-paper-from-questions",
                   {{"title", title}, {"paper_type", "practice"}, {"textbook_id", 1}, {"unit_id", 1},
                    {"lesson_id", nullptr}, {"question_ids", ids}},
                   token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json_body();
  }
};

TEST_F(Papers, PublishListEditDelete) {
  std::string t = login("alice");
  auto ids = bank_ids(4);
  json made = create(t, ids);
  std::string code = made["paper_code"];
  // The paper code has six characters.
  EXPECT_EQ(code.size(), 6u);
  int64_t pid = made["paper_id"];

  json list = get("/api/v1/exam/my-papers", t).json_body();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["title"], "单元测评");
  EXPECT_EQ(list[0]["paper_code"], code);
  EXPECT_EQ(list[0]["paper_type"], "practice");
  // question_count is 4, so the parent counts as one question and its sub-questions are not
  // counted.
  EXPECT_EQ(list[0]["question_count"], 4);
  EXPECT_GT(list[0]["total_score"].get<double>(), 0);
  EXPECT_TRUE(list[0]["created_at"].is_string());

  std::string p = "/api/v1/exam/papers/" + std::to_string(pid);
  Reply upd = put(p, {{"title", "期中测评"}, {"paper_type", "exam"}, {"duration", 45}, {"description", "说明"}}, t);
  ASSERT_EQ(upd.status, 200) << upd.body;
  list = get("/api/v1/exam/my-papers", t).json_body();
  EXPECT_EQ(list[0]["title"], "期中测评");
  EXPECT_EQ(list[0]["duration"], 45);
  EXPECT_EQ(list[0]["description"], "说明");
  // The bad updates are an empty title, a duration of 0, an unknown paper_type and a numeric
  // title. Each must be refused with 422.
  for (json bad : {json{{"title", ""}}, json{{"title", "x"}, {"duration", 0}}, json{{"title", "x"}, {"paper_type", "quiz"}},
                   json{{"title", 5}}})
    expect_error(put(p, bad, t), 422);

  Reply gone = del(p, t);
  ASSERT_EQ(gone.status, 200);
  EXPECT_FALSE(gone.json_body()["message"].get<std::string>().empty());
  EXPECT_TRUE(get("/api/v1/exam/my-papers", t).json_body().empty());
  // Deleting the same paper a second time is 404.
  expect_error(del(p, t), 404);
}

TEST_F(Papers, QuestionsViewEditAndRemove) {
  std::string t = login();
  auto ids = bank_ids(3);
  int64_t pid = create(t, ids)["paper_id"];
  std::string p = "/api/v1/exam/papers/" + std::to_string(pid);
  json detail = get(p + "/detail?allow_draft=true", t).json_body();
  ASSERT_EQ(detail["questions"].size(), 3u);
  json parent = detail["questions"][0];
  ASSERT_FALSE(parent["sub_questions"].empty());
  // The paper holds its own copies: editing leaves the bank alone.
  int64_t qid = detail["questions"][1]["id"];
  // A paper question's id differs from the bank id it came from.
  EXPECT_NE(qid, ids[1]);
  Reply r = get("/api/v1/question/" + std::to_string(qid), t);
  ASSERT_EQ(r.status, 200);
  // Without the owner's token the copy answers 404, the same as a missing question.
  expect_error(get("/api/v1/question/" + std::to_string(qid)), 404);  // private copy

  ASSERT_EQ(put(p + "/questions/" + std::to_string(qid),
                {{"content", "新题干"}, {"options", {{"A", "一"}, {"B", "二"}}}, {"answer", "A"}, {"analysis", "解析"}}, t)
                .status,
            200);
  int64_t sub = parent["sub_questions"][0]["id"];
  // Sending options as null leaves the stored options in place, as checked below.
  ASSERT_EQ(put(p + "/questions/" + std::to_string(sub), {{"content", "新小题"}, {"options", nullptr}, {"answer", "B"},
                                                           {"analysis", ""}}, t).status, 200);
  detail = get(p + "/detail?allow_draft=true", t).json_body();
  EXPECT_EQ(detail["questions"][1]["content"], "新题干");
  EXPECT_EQ(detail["questions"][1]["options"], json({{"A", "一"}, {"B", "二"}}));
  EXPECT_EQ(detail["questions"][0]["sub_questions"][0]["content"], "新小题");
  EXPECT_TRUE(detail["questions"][0]["sub_questions"][0]["options"].is_object());  // null kept the options
  // The bank question is read without a token and must still have its old text.
  EXPECT_NE(get("/api/v1/question/" + std::to_string(ids[1])).json_body()["content"], "新题干");

  ASSERT_EQ(del(p + "/questions/" + std::to_string(qid), t).status, 200);
  detail = get(p + "/detail?allow_draft=true", t).json_body();
  EXPECT_EQ(detail["questions"].size(), 2u);
  EXPECT_EQ(get("/api/v1/exam/my-papers", t).json_body()[0]["question_count"], 2);
  expect_error(del(p + "/questions/" + std::to_string(qid), t), 404);
  // ids[0] is a bank id, not a question of this paper, so editing it through the paper path is
  // 404.
  expect_error(put(p + "/questions/" + std::to_string(ids[0]), {{"content", "x"}}, t), 404);
}

TEST_F(Papers, OtherTeachersAndAnonymousCallers) {
  std::string alice = login("alice");
  std::string bob = login("bob");
  int64_t pid = create(alice, bank_ids(2))["paper_id"];
  std::string p = "/api/v1/exam/papers/" + std::to_string(pid);
  expect_error(get("/api/v1/exam/my-papers"), 401);
  expect_error(post("/api/v1/exam/create-paper-from-questions", {{"question_ids", {1}}}), 401);
  // Bob sees an empty list. On every route of Alice's paper he gets 404, the same answer as for a
  // paper that does not exist.
  EXPECT_TRUE(get("/api/v1/exam/my-papers", bob).json_body().empty());
  expect_error(put(p, {{"title", "x"}}, bob), 404);
  expect_error(del(p, bob), 404);
  expect_error(get(p + "/detail?allow_draft=true", bob), 404);
  expect_error(get("/api/v1/papers/" + std::to_string(pid) + "/export/word", bob), 404);
  // Without allow_draft the detail still loads for the owner.
  json detail = get(p + "/detail", alice).json_body();
  int64_t qid = detail["questions"][0]["id"];
  expect_error(put(p + "/questions/" + std::to_string(qid), {{"content", "x"}}, bob), 404);
  expect_error(get("/api/v1/question/" + std::to_string(qid), bob), 404);
  // Bad publish bodies.
  expect_error(post("/api/v1/exam/create-paper-from-questions", {{"question_ids", json::array()}}, alice), 422);
  // question_ids must be a JSON array: the string "1,2" is 422, while an id that does not exist is
  // 404.
  expect_error(post("/api/v1/exam/create-paper-from-questions", {{"question_ids", "1,2"}}, alice), 422);
  expect_error(post("/api/v1/exam/create-paper-from-questions", {{"question_ids", {999999}}}, alice), 404);
  // Alice's paper copies cannot be published by Bob and answer 404.
  expect_error(post("/api/v1/exam/create-paper-from-questions", {{"question_ids", {qid}}}, bob), 404);
}

TEST_F(Papers, QrCodesAreRealPngsOfTheStudentLink) {
  std::string t = login();
  int64_t pid = create(t, bank_ids(2))["paper_id"];
  Reply r = get("/api/v1/wechat/qrcode/" + std::to_string(pid));
  ASSERT_EQ(r.status, 200);
  json j = r.json_body();
  // The QR URL is absolute and built from the service's base address.
  EXPECT_EQ(j["qrcode_url"], service().base() + "/static/qr/" + std::to_string(pid) + ".png");
  Reply png = get("/static/qr/" + std::to_string(pid) + ".png");
  ASSERT_EQ(png.status, 200);
  EXPECT_EQ(png.header("Content-Type"), "image/png");
  // The body must begin with the standard eight-byte PNG signature.
  EXPECT_EQ(png.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  expect_error(get("/api/v1/wechat/qrcode/999999"), 404);
  expect_error(get("/static/qr/999999.png"), 404);
}

// Converts with LibreOffice when it is installed; the file must open.
void expect_libreoffice_opens(const std::string& docx, const std::string& must_contain) {
  // The check is skipped unless both the soffice command and the Writer library exist. GTEST_SKIP
  // and ASSERT_EQ return only from this helper, and its caller runs it as the last step.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0 ||
      !std::filesystem::exists("/usr/lib/libreoffice/program/libswlo.so"))
    GTEST_SKIP() << "LibreOffice Writer not installed";
  // The process id in the folder name keeps parallel runs apart.
  auto dir = std::filesystem::temp_directory_path() / ("lumora-docx-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "paper.docx", std::ios::binary) << docx;
  // HOME points at the temp folder so soffice writes its user files there. The conversion is
  // capped at 120 seconds and writes paper.txt next to paper.docx.
  std::string cmd = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                    "' timeout 120 soffice --headless --convert-to \"txt:Text (encoded):UTF8\" paper.docx >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "paper.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // On failure, the first 400 characters of the converted text are printed.
  EXPECT_NE(text.find(must_contain), std::string::npos) << text.substr(0, 400);
  std::filesystem::remove_all(dir);
}

TEST_F(Papers, WordExportsAreWordprocessingDocuments) {
  std::string t = login();
  auto ids = bank_ids(3);
  // The title contains <, > and &, so the XML escaping can be checked: document.xml must hold
  // &lt;, &gt; and &amp;.
  int64_t pid = create(t, ids, "水与空气 <测评> & 练习")["paper_id"];
  Reply w = get("/api/v1/papers/" + std::to_string(pid) + "/export/word");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_NE(w.header("Content-Type").find("wordprocessingml"), std::string::npos);
  auto entries = zip_entries(w.body);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "word/document.xml"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "[Content_Types].xml"), entries.end());
  std::string doc = zip_entry(w.body, "word/document.xml");
  EXPECT_NE(doc.find("水与空气 &lt;测评&gt; &amp; 练习"), std::string::npos);
  // Index 1 is a plain question, since bank_ids puts the parent at index 0. Its option A text must
  // appear in the document.
  json first = get("/api/v1/exam/papers/" + std::to_string(pid) + "/detail", t).json_body()["questions"][1];
  EXPECT_NE(doc.find(first["options"]["A"].get<std::string>()), std::string::npos);

  // The temporary export is called without a token.
  Reply temp = post("/api/v1/question/export-temp-word", {{"question_ids", ids}});
  ASSERT_EQ(temp.status, 200) << temp.body;
  EXPECT_FALSE(zip_entry(temp.body, "word/document.xml").empty());
  expect_error(post("/api/v1/question/export-temp-word", {{"question_ids", {999999}}}), 404);
  // An empty id list is 422, while an unknown id is 404.
  expect_error(post("/api/v1/question/export-temp-word", {{"question_ids", json::array()}}), 422);
  expect_error(get("/api/v1/papers/999999/export/word"), 404);
  // This runs last because it may skip.
  expect_libreoffice_opens(w.body, "水与空气");
}

using Standards = ServiceTest;

TEST_F(Standards, MatchedByLessonTitleEitherWay) {
  // Each case pairs a lesson title with whether a standard should be found. The cases are the
  // exact name, the name inside extra words and spaces, a fragment of the name, and an unrelated
  // topic.
  struct Case {
    std::string title;
    bool found;
  } cases[] = {{"一天的食物", true}, {"  第二课 一天的食物（新版）  ", true}, {"食物", true}, {"火星探测", false}};
  for (const auto& c : cases) {
    Reply r = post("/api/v1/textbook-documents/search-lesson", {{"lesson_title", c.title}});
    ASSERT_EQ(r.status, 200) << r.body;
    json j = r.json_body();
    EXPECT_EQ(j["found"], c.found) << c.title;
    EXPECT_TRUE(j["message"].is_string());
    // The found flag and a non-empty results list must agree.
    EXPECT_EQ(j["results"].size() > 0, c.found);
    for (const auto& s : j["results"]) {
      EXPECT_FALSE(s["title"].get<std::string>().empty());
      EXPECT_FALSE(s["content"].get<std::string>().empty());
      EXPECT_TRUE(s["is_ai_extracted"].is_boolean());
    }
  }
  // At least ten lessons have a standard.
  int lessons_found = 0;
  // Every lesson of units 1 to 4 is searched by its own name. Each found flag adds 0 or 1 to the
  // count.
  for (int unit = 1; unit <= 4; ++unit)
    for (const auto& l : get("/api/v1/basic/lessons?unit_id=" + std::to_string(unit)).json_body())
      lessons_found += post("/api/v1/textbook-documents/search-lesson", {{"lesson_title", l["name"]}})
                           .json_body()["found"].get<bool>();
  EXPECT_GE(lessons_found, 10);
  // A title of only spaces is 422 like an empty one, and so are a numeric title and a body that is
  // not JSON.
  expect_error(post("/api/v1/textbook-documents/search-lesson", {{"lesson_title", "   "}}), 422);
  expect_error(post("/api/v1/textbook-documents/search-lesson", {{"lesson_title", 3}}), 422);
  expect_error(send("POST", "/api/v1/textbook-documents/search-lesson", "nope", "application/json"), 422);
}

}  // namespace lumora::service::testing
