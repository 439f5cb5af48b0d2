// Lesson videos: published samples (HLS and plain file), upload with the size
// limit, background analysis to "done" or "error", ownership, deletion.
#include <chrono>
#include <fstream>
#include <thread>

#include "db.h"
#include "harness.h"

namespace lumora::service::testing {

namespace {

// The check is an EXPECT rather than an ASSERT because gtest's ASSERT macros work only in
// functions returning void; a missing file yields an empty string plus a recorded failure.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sample_mp4() { return read_file(std::string(LUMORA_SERVICE_TEST_DIR) + "/../static/videos/evaporation.mp4"); }

}  // namespace

class Videos : public ServiceTest {
 protected:
  // Each analysis step lasts 40 ms, so polling can see the steps. The upload ceiling is 1 MB,
  // which the size test exceeds by sending 1024 × 1024 + 10 bytes.
  std::vector<std::string> service_args() const override {
    return {"--video-step-ms", "40", "--max-video-mb", "1"};
  }

  Reply upload_video(const std::string& bytes, const std::string& filename, const std::string& title,
                     const std::string& token) {
    // Only the file part has a filename and content type; title and uploader_id go as plain fields
    // with both left empty. The ownership checks below still see the task only in the uploading
    // token's list.
    return upload("/api/v1/video-lesson/upload?source=guest",
                  {{"file", bytes, filename, "video/mp4"}, {"title", title, "", ""}, {"uploader_id", "999", "", ""}},
                  token);
  }

  // Polls my-list until the task leaves the working states; records the steps seen.
  json wait_finished(const std::string& token, const std::string& task_id, std::vector<std::string>* steps = nullptr) {
    // At most 400 polls with a 10 ms sleep each, so at least four seconds pass before giving up.
    for (int i = 0; i < 400; ++i) {
      json list = get("/api/v1/video-lesson/my-list", token).json_body()["list"];
      for (const auto& v : list) {
        if (v["task_id"] != task_id) continue;
        // A step is recorded only when it differs from the last one seen; for example, polls
        // seeing A, A, B, B, C record [A, B, C].
        if (steps && v["step"].is_string() && (steps->empty() || steps->back() != v["step"])) steps->push_back(v["step"]);
        if (v["status"] == "done" || v["status"] == "error") return v;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "analysis did not finish";
    // The empty object has no status, so the caller's status checks fail instead of reading stale
    // data.
    return json::object();
  }
};

TEST_F(Videos, PublishedSamplesOfferBothPlaybackPaths) {
  Reply r = get("/api/v1/video-lesson/done-list");  // no login needed
  ASSERT_EQ(r.status, 200) << r.body;
  json list = r.json_body()["list"];
  // At least two samples are needed, because one HLS entry and one plain file are both required at
  // the end.
  ASSERT_GE(list.size(), 2u);
  bool hls = false, plain = false;
  for (const auto& v : list) {
    EXPECT_EQ(v["status"], "done");
    ASSERT_TRUE(v["evaluation"].is_string());
    EXPECT_NE(v["evaluation"].get<std::string>().find("本地规则"), std::string::npos);
    std::string path = v["video_path"];
    // The video path must be absolute so it can be fetched as it stands.
    ASSERT_EQ(path.front(), '/');
    Reply media = get(path);
    ASSERT_EQ(media.status, 200) << path;
    if (path.find(".m3u8") != std::string::npos) {
      hls = true;
      EXPECT_NE(media.header("Content-Type").find("mpegurl"), std::string::npos);
      ASSERT_NE(media.body.find("#EXTINF"), std::string::npos);
      // Every segment the playlist names is served as MPEG-TS.
      std::string dir = path.substr(0, path.rfind('/') + 1);
      std::istringstream in(media.body);
      std::string line;
      int segments = 0;
      while (std::getline(in, line)) {
        // In a playlist, empty lines and lines starting with '#' are tags or blanks; every other
        // line names a segment.
        if (line.empty() || line[0] == '#') continue;
        Reply seg = get(dir + line);
        ASSERT_EQ(seg.status, 200) << line;
        // 0x47 is the MPEG-TS sync byte that opens every transport packet.
        EXPECT_EQ(seg.body[0], 0x47);
        ++segments;
      }
      EXPECT_GE(segments, 1);
    } else {
      plain = true;
      EXPECT_EQ(media.header("Content-Type"), "video/mp4");
      // In an MP4 file, bytes 4 to 7 hold the type of the first box, which is "ftyp".
      EXPECT_EQ(media.body.substr(4, 4), "ftyp");
      // The video element seeks with ranges.
      auto c = client();
      // HTTP byte ranges are inclusive, so 0-99 asks for exactly 100 bytes and the answer is 206
      // Partial Content.
      auto part = c.Get(path.c_str(), {{"Range", "bytes=0-99"}});
      ASSERT_TRUE(part);
      EXPECT_EQ(part->status, 206);
      EXPECT_EQ(part->body.size(), 100u);
    }
  }
  EXPECT_TRUE(hls);
  EXPECT_TRUE(plain);
}

TEST_F(Videos, UploadWalksThroughStepsToATemplateEvaluation) {
  std::string t = login("li");
  Reply up = upload_video(sample_mp4(), "五年级 光的反射.mp4", "五年级 光的反射", t);
  ASSERT_EQ(up.status, 200) << up.body;
  std::string task = up.json_body()["task_id"];
  EXPECT_FALSE(task.empty());

  std::vector<std::string> steps;
  json v = wait_finished(t, task, &steps);
  ASSERT_EQ(v["status"], "done") << v.dump();
  // With 40 ms steps and polls about 10 ms apart, at least three distinct step names must have
  // shown up.
  EXPECT_GE(steps.size(), 3u) << "steps should be visible while working";
  EXPECT_EQ(v["title"], "五年级 光的反射");
  EXPECT_EQ(v["filename"], "五年级 光的反射.mp4");
  std::string md = v["evaluation"];
  EXPECT_NE(md.find("# 《五年级 光的反射》"), std::string::npos);
  EXPECT_NE(md.find("本地规则"), std::string::npos);
  EXPECT_NE(md.find("4 秒"), std::string::npos) << md;        // duration from the movie header
  EXPECT_NE(md.find("320 × 180"), std::string::npos) << md;   // picture size from the track header
  // The width must come back as the number 320, not as text.
  EXPECT_EQ(v["width"], 320);

  // The stored file plays; the client's name chose nothing on disk.
  std::string path = v["video_path"];
  // The stored path carries nothing from the client's filename, such as its 光.
  EXPECT_EQ(path.find("光"), std::string::npos);
  EXPECT_EQ(get(path).status, 200);

  // Private: not published, not visible to another teacher.
  json published = get("/api/v1/video-lesson/done-list").json_body();
  for (const auto& p : published["list"]) EXPECT_NE(p["task_id"], task);
  std::string other = login("wang");
  EXPECT_TRUE(get("/api/v1/video-lesson/my-list", other).json_body()["list"].empty());
  // Another teacher deleting the task gets 404, the same answer an unknown task gets below.
  expect_error(del("/api/v1/video-lesson/task/" + task, other), 404);

  Reply gone = del("/api/v1/video-lesson/task/" + task, t);
  EXPECT_EQ(gone.status, 200) << gone.body;
  EXPECT_TRUE(get("/api/v1/video-lesson/my-list", t).json_body()["list"].empty());
  // Deleting the task also removes the stored file, so its path now answers 404.
  expect_error(get(path), 404);
  expect_error(del("/api/v1/video-lesson/task/" + task, t), 404);
}

TEST_F(Videos, UnreadableFileEndsInErrorWithReason) {
  std::string t = login();
  // Byte i is (i × 7919) % 251; for example, byte 0 is 0 and byte 1 is 138, and no byte exceeds
  // 250.
  std::string junk(4096, '\0');
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) % 251);
  Reply up = upload_video(junk, "lesson.mp4", "", t);
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(up.json_body()["title"], "lesson");  // empty title: the name without its extension
  json v = wait_finished(t, up.json_body()["task_id"]);
  EXPECT_EQ(v["status"], "error");
  ASSERT_TRUE(v["error"].is_string());
  // A failed analysis must carry a reason written in Chinese and no evaluation field.
  EXPECT_TRUE(has_chinese(v["error"]));
  EXPECT_FALSE(v.contains("evaluation"));
}

// The two bytes AE FF open a track entry of unknown size; repeated, they once
// nested a million levels deep and took the analyser (and the service) down.
TEST_F(Videos, CraftedMatroskaNestingNeitherCrashesAnalysisNorEvaluation) {
  std::string t = login();
  // The body is a 5-byte header plus 500000 × 2 bytes, 1,000,005 bytes in all, just under the
  // 1,048,576-byte upload limit.
  std::string crafted = std::string("\x1A\x45\xDF\xA3\x80", 5);
  for (int i = 0; i < 500000; ++i) crafted += "\xAE\xFF";
  Reply up = upload_video(crafted, "lesson.webm", "嵌套", t);
  ASSERT_EQ(up.status, 200) << up.body;
  json v = wait_finished(t, up.json_body()["task_id"]);
  EXPECT_TRUE(v["status"] == "done" || v["status"] == "error") << v.dump();
  // The same bytes go to the audio evaluation, a second reader of the format, which must still
  // answer 200.
  Reply eval = upload("/api/v1/desktop/audio-eval", {{"file", crafted, "rec.webm", "audio/webm"}}, t);
  ASSERT_NE(eval.status, 0) << "audio evaluation took the service down";
  EXPECT_EQ(eval.status, 200) << eval.body;
  EXPECT_EQ(get("/api/v1/ping").status, 200);
}

TEST_F(Videos, SizeLimitAndBadRequests) {
  std::string t = login();
  // 1,048,586 bytes is 10 more than the 1 MB limit set in service_args.
  std::string big(1024 * 1024 + 10, 'x');
  expect_error(upload_video(big, "big.mp4", "big", t), 413);
  // A refused upload leaves no task behind.
  EXPECT_TRUE(get("/api/v1/video-lesson/my-list", t).json_body()["list"].empty());

  expect_error(get("/api/v1/video-lesson/my-list"), 401);
  expect_error(upload_video(sample_mp4(), "a.mp4", "a", ""), 401);
  expect_error(del("/api/v1/video-lesson/task/abc"), 401);
  // A multipart upload without a file part and a JSON body both fail with 422.
  expect_error(upload("/api/v1/video-lesson/upload", {{"title", "no file", "", ""}}, t), 422);
  expect_error(send("POST", "/api/v1/video-lesson/upload", "{}", "application/json", t), 422);
  // A well-formed 32-hex id that names no task and a quoted SQL fragment both get 404.
  expect_error(del("/api/v1/video-lesson/task/0123456789abcdef0123456789abcdef", t), 404);
  expect_error(del("/api/v1/video-lesson/task/%27%20OR%201%3D1--", t), 404);
  // Published samples belong to nobody: not deletable.
  std::string sample = get("/api/v1/video-lesson/done-list").json_body()["list"][0]["task_id"];
  expect_error(del("/api/v1/video-lesson/task/" + sample, t), 404);
}

// Both processes share one data directory, so the task and its session must outlive the first
// process.
TEST(VideosRestart, InterruptedAnalysisContinuesAfterRestart) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("lumora-video-restart-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::string token, task;
  {
    // At 600000 ms per step, the first process cannot finish the analysis while this block runs.
    ServiceProcess slow({"--video-step-ms", "600000"}, dir);
    httplib::Client c("127.0.0.1", slow.port());
    token = dev_login(slow.port(), "zhao");
    auto up = c.Post("/api/v1/video-lesson/upload", {{"Authorization", "Bearer " + token}},
                     httplib::MultipartFormDataItems{{"file", sample_mp4(), "a.mp4", "video/mp4"}});
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    task = json::parse(up->body)["task_id"];
  }
  {
    ServiceProcess fast({"--video-step-ms", "20"}, dir);
    httplib::Client c("127.0.0.1", fast.port());
    std::string status;
    // Up to 300 polls; each one also checks that exactly one task, the same one, is listed after
    // the restart.
    for (int i = 0; i < 300 && status != "done"; ++i) {
      auto r = c.Get("/api/v1/video-lesson/my-list", {{"Authorization", "Bearer " + token}});
      ASSERT_TRUE(r);
      json list = json::parse(r->body)["list"];
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0]["task_id"], task);
      status = list[0]["status"];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status, "done");
  }
  fs::remove_all(dir);
}

// A video whose reading took the process down is not read again at every
// start: it ends as failed with a reason.
TEST(VideosRestart, ReadingInterruptedByTheProcessEndingFailsTheVideo) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("lumora-video-crash-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::string token, task;
  {
    ServiceProcess slow({"--video-step-ms", "600000"}, dir);
    token = dev_login(slow.port(), "zhao");
    httplib::Client c("127.0.0.1", slow.port());
    auto up = c.Post("/api/v1/video-lesson/upload", {{"Authorization", "Bearer " + token}},
                     httplib::MultipartFormDataItems{{"file", sample_mp4(), "a.mp4", "video/mp4"}});
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    task = json::parse(up->body)["task_id"];
  }
  {
    // What the analyser leaves behind when the process dies inside the read.
    Db db(dir / "lumora.sqlite3");
    // The expected 1 checks that exactly the uploaded task's row was changed to the state a read
    // cut short leaves behind.
    ASSERT_EQ(db.exec("UPDATE lesson_videos SET status = 'processing', step = '解析视频格式与时长',"
                      " probe_attempts = 1 WHERE task_id = ?",
                      {task}),
              1);
  }
  {
    ServiceProcess fast({"--video-step-ms", "20"}, dir);
    httplib::Client c("127.0.0.1", fast.port());
    // There is one request and no polling, so the failed state must already be set when the new
    // process first answers.
    auto r = c.Get("/api/v1/video-lesson/my-list", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(r);
    json v = json::parse(r->body)["list"][0];
    EXPECT_EQ(v["status"], "error");
    ASSERT_TRUE(v["error"].is_string());
    EXPECT_TRUE(has_chinese(v["error"]));
  }
  fs::remove_all(dir);
}

}  // namespace lumora::service::testing
