// Classroom recording evaluation: every container a browser may record is
// accepted whatever the declared type, measured from its own headers.
#include <cmath>
#include <fstream>

#include "harness.h"

namespace lumora::service::testing {

namespace {
// Reads a media fixture as raw bytes. A missing file records a test failure but still returns an
// empty string, so the upload goes ahead and fails on its own assertions.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(LUMORA_SERVICE_TEST_DIR) + "/fixtures/media/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

using AudioEval = ServiceTest;

// Every case is uploaded under the same file name and the declared type "audio/webm", so the
// format and size in the reply can only come from the bytes themselves.
TEST_F(AudioEval, MeasuresTheRealContainerWhateverWasDeclared) {
  struct Case {
    const char* file;
    const char* format;
    bool has_duration;
  };
  // Chromium: WebM/Opus without a recorded duration; WebKitGTK: AAC in MP4
  // (plain and fragmented); others for good measure.
  const Case cases[] = {
      {"rec_live.webm", "webm", false}, {"rec.webm", "webm", true}, {"rec.m4a", "mp4", true},
      {"rec_frag.mp4", "mp4", false},   {"rec.ogg", "ogg", true},   {"rec.wav", "wav", true},
  };
  // One login serves all cases. SCOPED_TRACE tags any failure with the fixture name.
  std::string t = login();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    std::string bytes = fixture(k.file);
    Reply r = upload("/api/v1/desktop/audio-eval",
                     {{"file", bytes, "class_1700000000000.webm", "audio/webm"}, {"title", "五年级《光的行进》", "", ""}},
                     t);
    ASSERT_EQ(r.status, 200) << r.body;
    json j = r.json_body();
    EXPECT_EQ(j["format"], k.format);
    EXPECT_EQ(j["size"], bytes.size());
    std::string md = j["report_markdown"];
    EXPECT_NE(md.find("本地规则生成的评课报告"), std::string::npos);
    EXPECT_NE(md.find("五年级《光的行进》"), std::string::npos);
    // The report must show the declared type as well as the measured format.
    EXPECT_NE(md.find("audio/webm"), std::string::npos);  // the declared type is reported beside the real one
    // Fixtures with a recorded duration are about 1.5 s long. The report shows whole seconds, so
    // 1.5 appears as "2 秒".
    if (k.has_duration) {
      ASSERT_TRUE(j["duration"].is_number()) << j.dump();
      EXPECT_NEAR(j["duration"].get<double>(), 1.5, 0.1);
      EXPECT_NE(md.find("2 秒"), std::string::npos) << md;
    } else if (j["duration"].is_null()) {
      EXPECT_NE(md.find("容器未记录时长"), std::string::npos);
    }
  }
}

TEST_F(AudioEval, UnknownBytesStillGetAReportAndEmptyTitleHasDefault) {
  std::string t = login();
  // 3000 bytes of one repeated value match no container, so the format is "unknown". A title of
  // only spaces counts as empty, so the default title appears in the report.
  Reply r = upload("/api/v1/desktop/audio-eval",
                   {{"file", std::string(3000, '\x11'), "float_rec_1.webm", "audio/webm"}, {"title", "  ", "", ""}}, t);
  ASSERT_EQ(r.status, 200) << r.body;
  json j = r.json_body();
  EXPECT_EQ(j["format"], "unknown");
  std::string md = j["report_markdown"];
  EXPECT_NE(md.find("未能识别的格式"), std::string::npos);
  EXPECT_NE(md.find("小学科学课堂实录"), std::string::npos);
}

TEST_F(AudioEval, RefusesWithoutLoginOrFile) {
  std::string webm = fixture("rec.webm");
  // Authentication is checked before the body. With no token or an unknown token the reply is 401.
  expect_error(upload("/api/v1/desktop/audio-eval", {{"file", webm, "a.webm", "audio/webm"}}), 401);
  expect_error(upload("/api/v1/desktop/audio-eval", {{"file", webm, "a.webm", "audio/webm"}}, "lt_bogus"), 401);
  std::string t = login();
  // With a login, a missing file part, an empty file, or a JSON body instead of multipart each
  // give 422.
  expect_error(upload("/api/v1/desktop/audio-eval", {{"title", "x", "", ""}}, t), 422);
  expect_error(upload("/api/v1/desktop/audio-eval", {{"file", "", "a.webm", "audio/webm"}}, t), 422);
  expect_error(send("POST", "/api/v1/desktop/audio-eval", "{not json", "application/json", t), 422);
}

}  // namespace lumora::service::testing
