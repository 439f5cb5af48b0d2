// Courseware drive and the lesson quizzes made from presentations.
#include <filesystem>
#include <set>

#include "fixtures.h"
#include "harness.h"

namespace lumora::service::testing {

namespace {
// A title slide followed by three slides of two sentences each, passed to make_pptx. The quiz test
// treats every paragraph as a sentence that the correct choices must come from.
const std::vector<std::vector<std::string>> kDeck = {
    {"光的传播"},
    {"光在同一种均匀介质中沿直线传播", "影子是光沿直线传播形成的"},
    {"镜子能够改变光的传播方向", "光照射到物体表面会发生反射"},
    {"温度越高，水蒸发得越快", "白天气温升高，夜晚气温降低"},
};
}  // namespace

class Drive : public ServiceTest {
 protected:
  Reply upload_pptx(const std::string& token, const std::string& name, const std::string& bytes) {
    // Sends the bytes as the multipart field "file" with the client's file name and a generic
    // content type, so the declared type never marks the upload as a presentation.
    return upload("/api/v1/desktop/ppts/upload", {{"file", bytes, name, "application/octet-stream"}}, token);
  }
};

TEST_F(Drive, UploadListDownloadDelete) {
  std::string t = login("alice");
  std::string bytes = make_pptx(kDeck);
  // The name starts with "../../". The listed filename keeps only the last part, and the title
  // also drops ".pptx".
  Reply up = upload_pptx(t, "../../第3课 光的传播.pptx", bytes);
  ASSERT_EQ(up.status, 200) << up.body;
  json list = get("/api/v1/desktop/ppts", t).json_body();
  ASSERT_EQ(list.size(), 1u);
  json p = list[0];
  EXPECT_EQ(p["title"], "第3课 光的传播");
  EXPECT_EQ(p["filename"], "第3课 光的传播.pptx");
  // A slide_count of 4 matches the four entries of kDeck.
  EXPECT_EQ(p["slide_count"], 4);
  EXPECT_EQ(p["file_size"], static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(p["created_at"].is_string());
  std::string url = p["download_url"];
  // The client's name chose no path: the file sits under a generated name.
  EXPECT_EQ(url.find("光"), std::string::npos);
  Reply file = get(url);
  ASSERT_EQ(file.status, 200);
  EXPECT_EQ(file.body, bytes);

  // Newest first.
  ASSERT_EQ(upload_pptx(t, "second.pptx", bytes).status, 200);
  list = get("/api/v1/desktop/ppts", t).json_body();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["title"], "second");

  int64_t id = p["id"];
  Reply d = del("/api/v1/desktop/ppts/" + std::to_string(id), t);
  EXPECT_EQ(d.status, 200) << d.body;
  // After the delete, the old download URL is 404. Exactly one file, the second upload, remains in
  // files/ppts, so the stored file went with the record.
  expect_error(get(url), 404);
  auto files = std::filesystem::directory_iterator(service().data_dir() / "files" / "ppts");
  EXPECT_EQ(std::distance(files, std::filesystem::directory_iterator()), 1);
  expect_error(del("/api/v1/desktop/ppts/" + std::to_string(id), t), 404);
}

TEST_F(Drive, AuthAndOwnership) {
  std::string alice = login("alice");
  std::string bob = login("bob");
  ASSERT_EQ(upload_pptx(alice, "a.pptx", make_pptx(kDeck)).status, 200);
  int64_t id = get("/api/v1/desktop/ppts", alice).json_body()[0]["id"];
  std::string sid = std::to_string(id);
  expect_error(get("/api/v1/desktop/ppts"), 401);
  // A bad token is 401 like no token, and so is an empty token on upload.
  expect_error(get("/api/v1/desktop/ppts", "nope"), 401);
  expect_error(upload_pptx("", "a.pptx", make_pptx(kDeck)), 401);
  EXPECT_TRUE(get("/api/v1/desktop/ppts", bob).json_body().empty());
  // Bob gets 404 on delete, quiz and auto-quiz for Alice's deck, and her list is unchanged
  // afterwards.
  expect_error(del("/api/v1/desktop/ppts/" + sid, bob), 404);
  expect_error(get("/api/v1/desktop/ppts/" + sid + "/quiz", bob), 404);
  expect_error(post("/api/v1/desktop/ppts/" + sid + "/auto-quiz", {{"question_count", 5}}, bob), 404);
  EXPECT_EQ(get("/api/v1/desktop/ppts", alice).json_body().size(), 1u);
}

TEST_F(Drive, RefusesWhatIsNotAPresentation) {
  std::string t = login();
  // The refused uploads are a .txt name, a .pptx name whose bytes are not a zip, a missing "file"
  // field, and a JSON body instead of multipart. Each must be 422.
  expect_error(upload_pptx(t, "notes.txt", "hello"), 422);
  expect_error(upload_pptx(t, "fake.pptx", "this is not a zip"), 422);
  expect_error(upload("/api/v1/desktop/ppts/upload", {{"other", "x", "a.pptx", "text/plain"}}, t), 422);
  expect_error(send("POST", "/api/v1/desktop/ppts/upload", "{}", "application/json", t), 422);
  // Nothing half-stored.
  EXPECT_TRUE(get("/api/v1/desktop/ppts", t).json_body().empty());
  auto dir = service().data_dir() / "files" / "ppts";
  // The folder may not exist if nothing was ever stored. If it does exist, it must be empty.
  if (std::filesystem::exists(dir)) {
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
}

// Checks the shape every quiz answer shares: exactly five questions, a six-character code, integer
// ids, and for each question non-empty content and answer plus an options object. The ASSERTs
// return only from this helper.
void expect_quiz_shape(const json& q) {
  ASSERT_TRUE(q["paper_id"].is_number_integer()) << q.dump();
  ASSERT_TRUE(q["paper_code"].is_string());
  EXPECT_EQ(q["paper_code"].get<std::string>().size(), 6u);
  EXPECT_TRUE(q["online_exam_id"].is_number_integer());
  EXPECT_TRUE(q["lesson_topic"].is_string());
  ASSERT_EQ(q["questions"].size(), 5u);
  for (const auto& item : q["questions"]) {
    EXPECT_TRUE(item["id"].is_number_integer());
    EXPECT_TRUE(item["type"].is_string());
    EXPECT_FALSE(item["content"].get<std::string>().empty());
    EXPECT_TRUE(item["options"].is_object());
    EXPECT_FALSE(item["answer"].get<std::string>().empty());
  }
}

TEST_F(Drive, QuizGeneratedFromSlidesThenLinked) {
  std::string t = login();
  ASSERT_EQ(upload_pptx(t, "光的传播.pptx", make_pptx(kDeck)).status, 200);
  int64_t id = get("/api/v1/desktop/ppts", t).json_body()[0]["id"];
  std::string base = "/api/v1/desktop/ppts/" + std::to_string(id);
  Reply r = get(base + "/quiz", t);
  ASSERT_EQ(r.status, 200) << r.body;
  json q = r.json_body();
  expect_quiz_shape(q);
  EXPECT_EQ(q["lesson_topic"], "光的传播");
  // This deck's title names no bank lesson, so the first quiz is neither from the bank nor a
  // linked paper.
  EXPECT_NE(q["source"], "existing_bank");
  EXPECT_NE(q["source"], "linked_paper");
  // The first question's analysis must contain the local-rule marker text.
  EXPECT_NE(q["questions"][0]["analysis"].get<std::string>().find("本地规则"), std::string::npos);
  // The correct choice of every choice question is a sentence of the slides;
  // true/false questions are built from them as well.
  std::set<std::string> sentences;
  for (const auto& slide : kDeck)
    for (const auto& p : slide) sentences.insert(p);
  int choices = 0;
  for (const auto& item : q["questions"]) {
    if (item["type"] != "选择题") continue;
    ++choices;
    // The answer letter selects the correct option's text, which must be one of kDeck's
    // paragraphs.
    std::string right = item["options"][item["answer"].get<std::string>()];
    EXPECT_TRUE(sentences.count(right)) << right;
  }
  // At least two of the five questions are choice questions.
  EXPECT_GE(choices, 2);
  // Asking again returns the same paper, now with source linked_paper, and the drive list's
  // quiz_paper_id points at it.
  json again = get(base + "/quiz", t).json_body();
  EXPECT_EQ(again["paper_id"], q["paper_id"]);
  EXPECT_EQ(again["source"], "linked_paper");
  EXPECT_EQ(get("/api/v1/desktop/ppts", t).json_body()[0]["quiz_paper_id"], q["paper_id"]);

  // New batches: new papers with distinct codes.
  json b1 = post(base + "/auto-quiz", {{"question_count", 5}, {"force_ai", true}}, t).json_body();
  json b2 = post(base + "/auto-quiz", {{"question_count", 5}, {"force_ai", true}}, t).json_body();
  expect_quiz_shape(b1);
  expect_quiz_shape(b2);
  std::set<std::string> codes = {q["paper_code"], b1["paper_code"], b2["paper_code"]};
  // Each auto-quiz call makes a new paper, so the three codes must all differ. /quiz then returns
  // the newest one, b2.
  EXPECT_EQ(codes.size(), 3u);
  EXPECT_EQ(get(base + "/quiz", t).json_body()["paper_id"], b2["paper_id"]);

  // Editing a quiz question.
  int64_t qid = b2["questions"][0]["id"];
  Reply save = put("/api/v1/desktop/questions/" + std::to_string(qid),
                   {{"content", "改过的题干"}, {"options", {{"A", " 甲 "}, {"B", "乙"}}}, {"answer", "B"}, {"analysis", "因为"}},
                   t);
  ASSERT_EQ(save.status, 200) << save.body;
  json edited = get(base + "/quiz", t).json_body()["questions"][0];
  EXPECT_EQ(edited["content"], "改过的题干");
  // Option text " 甲 " comes back with its spaces, so saving does not trim option text.
  EXPECT_EQ(edited["options"], json({{"A", " 甲 "}, {"B", "乙"}}));
  EXPECT_EQ(edited["answer"], "B");
  std::string other = login("mallory");
  // Another teacher gets 404, and options sent as a string are 422.
  expect_error(put("/api/v1/desktop/questions/" + std::to_string(qid), {{"content", "x"}}, other), 404);
  expect_error(put("/api/v1/desktop/questions/" + std::to_string(qid), {{"options", "A,B"}}, t), 422);
}

TEST_F(Drive, QuizFromTheBankWhenTheTitleNamesALesson) {
  std::string t = login();
  // The single-slide deck has no usable text, but its title names a bank lesson after a
  // lesson-number prefix. The quiz comes from the bank, and lesson_topic drops both the prefix and
  // ".pptx".
  ASSERT_EQ(upload_pptx(t, "第2课 水结冰了.pptx", make_pptx({{"空白"}})).status, 200);
  int64_t id = get("/api/v1/desktop/ppts", t).json_body()[0]["id"];
  json q = get("/api/v1/desktop/ppts/" + std::to_string(id) + "/quiz", t).json_body();
  EXPECT_EQ(q["source"], "existing_bank");
  EXPECT_EQ(q["lesson_topic"], "水结冰了");
  // Only three questions are required here, not the five of a generated quiz.
  EXPECT_GE(q["questions"].size(), 3u);
}

TEST_F(Drive, ToolBallQuizFromSlideTexts) {
  std::string t = login();
  // The slide_texts include an empty string, and ppt_title carries ".pptx", which lesson_topic
  // drops.
  json body = {{"ppt_title", "光的传播.pptx"},
               {"slide_texts", {"光的传播", "光在同一种均匀介质中沿直线传播 影子是光沿直线传播形成的", ""}},
               {"question_count", 5}};
  Reply r = post("/api/v1/desktop/ppt-auto-quiz", body, t);
  ASSERT_EQ(r.status, 200) << r.body;
  json q = r.json_body();
  expect_quiz_shape(q);
  EXPECT_EQ(q["lesson_topic"], "光的传播");
  // Its QR code and the paper appear in My papers.
  json qr = get("/api/v1/wechat/qrcode/" + std::to_string(q["paper_id"].get<int64_t>())).json_body();
  std::string url = qr["qrcode_url"];
  // qrcode_url must be absolute. Only its path from "/static/" onward is fetched from the test
  // service.
  ASSERT_EQ(url.rfind("http", 0), 0u);
  Reply png = get(url.substr(url.find("/static/")));
  ASSERT_EQ(png.status, 200);
  // Bytes 1 to 3 of a PNG file spell "PNG".
  EXPECT_EQ(png.body.substr(1, 3), "PNG");
  bool listed = false;
  for (const auto& p : get("/api/v1/exam/my-papers", t).json_body()) listed |= p["id"] == q["paper_id"];
  EXPECT_TRUE(listed);

  // No slides at all still gives five questions.
  Reply empty = post("/api/v1/desktop/ppt-auto-quiz", {{"ppt_title", "空"}, {"slide_texts", json::array()}}, t);
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.json_body()["questions"].size(), 5u);

  // An empty token is 401. slide_texts must be an array of strings, and a body that is not JSON is
  // 422.
  expect_error(post("/api/v1/desktop/ppt-auto-quiz", body, ""), 401);
  expect_error(post("/api/v1/desktop/ppt-auto-quiz", {{"ppt_title", "x"}, {"slide_texts", "abc"}}, t), 422);
  expect_error(post("/api/v1/desktop/ppt-auto-quiz", {{"ppt_title", "x"}, {"slide_texts", {1, 2}}}, t), 422);
  expect_error(send("POST", "/api/v1/desktop/ppt-auto-quiz", "{oops", "application/json", t), 422);
}

}  // namespace lumora::service::testing
