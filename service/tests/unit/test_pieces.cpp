// Pure pieces the routes rely on: grading, media probing, the JSON body
// reader, the rate limiter, peer addresses, local times and CSV fields.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "api_error.h"
#include "csv.h"
#include "exam_grading.h"
#include "json_body.h"
#include "local_time.h"
#include "media_probe.h"
#include "peer.h"
#include "rate_limit.h"

namespace lumora::service::testing {

namespace {

// Reads a whole media fixture as bytes. A missing file records a failure but returns an empty
// string, so the test carries on.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(LUMORA_SERVICE_TEST_DIR) + "/fixtures/media/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Same mapping as the exam tests: ApiError's status, or 200 if the call returns.
int status_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ApiError& e) {
    return e.status;
  }
  return 200;
}

}  // namespace

TEST(ExamGrading, EachKindOfAnswer) {
  json choice = {{"id", 1}, {"question_type", {{"name", "选择题"}}}, {"answer", "B"}, {"score", 4},
                 {"options", {{"A", "x"}, {"B", "y"}}}};
  json multi = {{"id", 2}, {"question_type", {{"name", "多选题"}}}, {"answer", "AC"}, {"score", 6}};
  json judge = {{"id", 3}, {"question_type", {{"name", "判断题"}}}, {"answer", "A"}, {"score", 2},
                {"options", {{"A", "正确"}, {"B", "错误"}}}};
  json fill = {{"id", 4}, {"question_type", {{"name", "填空题"}}}, {"answer", "蒸发"}, {"score", 3}};
  struct Case {
    const json& q;
    std::string given;
    std::optional<bool> correct;
    double earned;
  };
  // Cases: choice letters match case-insensitively ("b" for B). Multi-choice ignores order and
  // separators ("C,A" and "a、c" both equal AC). True/false accepts a letter or a word. Fill-in
  // trims spaces but rejects partial text. Wrong or empty answers earn 0.
  const std::vector<Case> cases = {
      {choice, "b", true, 4},   {choice, "A", false, 0},  {choice, "", false, 0},  {multi, "C,A", true, 6},
      {multi, "a、c", true, 6}, {multi, "A", false, 0},   {judge, "对", true, 2},  {judge, "错误", false, 0},
      {judge, "A", true, 2},    {fill, " 蒸发 ", true, 3}, {fill, "蒸", false, 0},
  };
  for (const auto& c : cases) {
    Graded g = grade_answer(c.q, c.given);
    EXPECT_EQ(g.is_correct, c.correct) << c.q["id"] << " " << c.given;
    EXPECT_EQ(g.earned, c.earned) << c.q["id"] << " " << c.given;
  }
  // Letters are uppercased, deduplicated and sorted ("c, a、A" gives AC). A non-letter such as 3
  // gives nullopt.
  EXPECT_EQ(option_letters("c, a、A"), "AC");
  EXPECT_EQ(option_letters("AB3"), std::nullopt);
  // A whole score serialises without a decimal point, and 7.5 keeps its fraction.
  EXPECT_EQ(score_value(10).dump(), "10");
  EXPECT_EQ(score_text(7.5), "7.5");
}

TEST(MediaProbe, ContainersOfRecordingsAndPlaylists) {
  struct Case {
    const char* file;
    const char* container;
  };
  for (const Case& c : std::vector<Case>{{"rec.wav", "wav"}, {"rec.webm", "webm"}, {"rec.m4a", "mp4"},
                                         {"rec_frag.mp4", "mp4"}, {"rec.ogg", "ogg"}}) {
    MediaInfo info = probe_media_bytes(fixture(c.file));
    EXPECT_EQ(info.container, c.container) << c.file;
  }
  EXPECT_TRUE(probe_media_bytes(fixture("rec.wav")).duration_sec.has_value());
  // A hundred bytes of 'x' match no container.
  EXPECT_FALSE(probe_media_bytes(std::string(100, 'x')).recognised());
  // Entry durations are summed: 2.0 + 1.5 = 3.5. A playlist whose entries are nan, negative or
  // beyond double range gives nullopt.
  EXPECT_EQ(hls_playlist_seconds("#EXTM3U\n#EXTINF:2.0,\na.ts\n#EXTINF:1.5,\nb.ts\n"), 3.5);
  EXPECT_EQ(hls_playlist_seconds("#EXTM3U\n#EXTINF:nan,\n#EXTINF:-4,\n#EXTINF:1e400,\n"), std::nullopt);
}

TEST(MediaProbe, NestingDepthIsBounded) {
  // Track entries of unknown size inside each other, and MP4 boxes likewise.
  std::string mkv("\x1A\x45\xDF\xA3\x80", 5);
  // Recursing once per level would mean 300000 levels here and 100000 for the MP4 boxes. The test
  // only requires the container to still be reported.
  for (int i = 0; i < 300000; ++i) mkv += "\xAE\xFF";
  EXPECT_EQ(probe_media_bytes(mkv).container, "matroska");
  std::string mp4("\0\0\0\x10" "ftypisom\0\0\0\0", 16);
  for (int i = 0; i < 100000; ++i) mp4 += std::string("\0\0\0\0moov", 8);
  EXPECT_EQ(probe_media_bytes(mp4).container, "mp4");
}

TEST(JsonBody, NestingLimitAndReferences) {
  // nested(n) is an object holding n-1 nested arrays, so depth n; nested(3) is {"a":[[]]}.
  auto nested = [](int levels) { return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}"; };
  EXPECT_EQ(json_nesting_depth(nested(kMaxJsonDepth)), kMaxJsonDepth);
  EXPECT_EQ(status_of([&] { parse_json_object(nested(kMaxJsonDepth)); }), 200);
  EXPECT_EQ(status_of([&] { parse_json_object(nested(kMaxJsonDepth + 1)); }), 422);
  // Brackets inside a string, even after an escaped quote, do not count, so the depth is 1.
  EXPECT_EQ(json_nesting_depth(R"({"s":"[[[[\"]]"})"), 1);
  // Empty, blank, non-object, truncated and trailing-text bodies all give 422.
  for (const char* bad : {"", "  ", "[]", "1", "{", "{\"a\":1}x"}) EXPECT_EQ(status_of([&] { parse_json_object(bad); }), 422) << bad;

  json body = parse_json_object(R"({"answers":{"1":"A"},"ids":[1,"2",3.0],"n":"12","big":1e300})");
  // opt_object returns a reference into body itself.
  EXPECT_EQ(&opt_object(body, "answers"), &body["answers"]);  // no copy
  EXPECT_TRUE(opt_object(body, "missing").empty());
  // A numeric string is accepted as an int. 1e300 is outside integer range, so req_int gives 422.
  EXPECT_EQ(opt_int(body, "n"), 12);
  EXPECT_EQ(status_of([&] { req_int(body, "big"); }), 422);
  // int_element accepts 1, "2" and 3.0 alike.
  for (const auto& v : req_array(body, "ids")) EXPECT_GT(int_element(v, "ids"), 0);
  // An object member asked for as an array is a 422.
  EXPECT_EQ(status_of([&] { opt_array(body, "answers"); }), 422);
}

TEST(RateLimiter, BurstThenRefillPerPeerAndKind) {
  RateLimiter limits;
  const RateRule rule = rate_rule(WriteKind::ExamEntry);
  int allowed = 0;
  // The time stays at 100.0 so nothing refills, and exactly burst of the 200 calls pass.
  for (int i = 0; i < 200; ++i) allowed += limits.allow("10.0.0.7", WriteKind::ExamEntry, 100.0);
  EXPECT_EQ(allowed, static_cast<int>(rule.burst));
  EXPECT_TRUE(limits.allow("10.0.0.8", WriteKind::ExamEntry, 100.0));     // another address
  EXPECT_TRUE(limits.allow("10.0.0.7", WriteKind::LoginTicket, 100.0));   // another kind
  EXPECT_FALSE(limits.allow("10.0.0.7", WriteKind::ExamEntry, 100.0));
  // After 1/per_second seconds one more call is allowed.
  EXPECT_TRUE(limits.allow("10.0.0.7", WriteKind::ExamEntry, 100.0 + 1.0 / rule.per_second));
}

TEST(Peer, LoopbackAndConfiguredAddresses) {
  // All of 127/8, ::1 and the IPv4-mapped loopback count. The hostname "localhost", an empty
  // string and 128.x do not.
  for (const char* a : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(is_loopback_address(a)) << a;
  for (const char* a : {"192.168.1.20", "10.0.0.1", "::ffff:10.0.0.1", "fe80::1", "", "localhost", "128.0.0.1"})
    EXPECT_FALSE(is_loopback_address(a)) << a;
  EXPECT_TRUE(is_local_peer("127.0.0.1", {}));
  // Once addresses are configured, loopback alone no longer counts as local; with an empty list it
  // does.
  EXPECT_FALSE(is_local_peer("127.0.0.1", {"192.0.2.1"}));
  EXPECT_TRUE(is_local_peer("192.0.2.1", {"192.0.2.1"}));
}

TEST(LocalTime, NormaliseAndConvert) {
  // A 'T' separator is accepted and missing seconds become :00. A fraction is dropped, as in the
  // next case.
  EXPECT_EQ(normalise_local_time("2025-03-01T08:30"), "2025-03-01 08:30:00");
  EXPECT_EQ(normalise_local_time("2025-03-01 08:30:15.250"), "2025-03-01 08:30:15");
  // An impossible date, hour 24, unpadded fields, free text and an empty string are all rejected.
  for (const char* bad : {"2025-02-30 08:00", "2025-03-01 24:00", "2025-3-1 08:00", "tomorrow", ""})
    EXPECT_EQ(normalise_local_time(bad), std::nullopt) << bad;
  auto t = local_time_to_unix("2025-03-01 08:30:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(local_time_text(*t), "2025-03-01 08:30:00");
  // One hour apart in local time is 3600 seconds of Unix time.
  EXPECT_EQ(*local_time_to_unix("2025-03-01 09:30:00") - *t, 3600);
}

TEST(Csv, FieldsAndRows) {
  EXPECT_EQ(csv_field("张三", true), "张三");
  // With true, a leading '=' gets a quote prefix. "-5" with false is left as is.
  EXPECT_EQ(csv_field("=1+2", true), "'=1+2");
  EXPECT_EQ(csv_field("-5", false), "-5");
  // A comma or quote wraps the field in quotes and doubles the inner quotes.
  EXPECT_EQ(csv_field("a,\"b\"", false), "\"a,\"\"b\"\"\"");
  CsvWriter w;
  w.row({"a", "b"});
  // The output starts with three fixed bytes before the first row, and each row ends in CRLF.
  EXPECT_EQ(w.str(), "\xEF\xBB\xBF" "a,b\r\n");
}

}  // namespace lumora::service::testing
