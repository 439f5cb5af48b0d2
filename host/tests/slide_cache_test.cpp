/*
 * Tests the slide cache that turns a cloud presentation into PNG data URLs or parsed slide text.
 * Each test drives render_cloud_ppt_slides with a scripted fake PowerShell whose numbered calls
 * write the downloaded deck and the exported slides. Calls count from 1, and each render makes a
 * download call followed by an export call, which is why script_render takes the first call number
 * and scripts two outcomes. The fixture gives every test a fresh temporary data folder, with
 * pres_dir(id) naming the presentation's folder inside it. The tests pin down the cache_meta.txt
 * stamp, slide ordering, error texts, time limits and the per-presentation lock across threads and
 * processes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/startup.h"
#include "platform/paths.h"
#include "pptx.h"
#include "scripts.h"
#include "slide_cache.h"
#include "support/fake_powershell.h"
#include "support/mini_pptx.h"
#include "support/scoped_env.h"
#include "support/temp_context.h"

namespace fs = std::filesystem;
using lumora::json;
using lumora::testing::FakeOutcome;
using lumora::testing::FakePowerShell;
using lumora::testing::NoPowerShell;
using lumora::testing::ScopedEnv;
using lumora::testing::TempDir;

namespace {

// Reads in binary so CRLF, 0xff and other non-UTF-8 bytes come back exactly as written.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Creates the parent folders first and truncates, so rewriting a stamp replaces all of its old
// bytes.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Standard Base64 for the expected data URLs.
std::string b64(const std::string& in) {
  // Takes three input bytes at a time into a 24-bit value and emits four 6-bit groups, padding
  // missing bytes with '='; for example "M" gives 0x4D0000, groups 19 and 16, so "TQ==".
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // The cast to uint8_t keeps bytes of 0x80 and above, such as the 0xff fill from fake_png, from
    // sign-extending into the high bits.
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<uint8_t>(in[i + 2]);
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? a[v & 63] : '=';
  }
  return out;
}

// Each exported slide is expected back in exactly this form.
std::string data_url(const std::string& png) { return "data:image/png;base64," + b64(png); }

// Begins with the PNG signature and appends n 0xff bytes, so every slide number yields distinct
// bytes of a distinct length.
std::string fake_png(int n) { return "\x89PNG\r\n\x1a\n slide " + std::to_string(n) + std::string(n, '\xff'); }

class SlideCacheTest : public ::testing::Test {
 protected:
  // The cache lives under ppt_cache/<id> inside this folder.
  fs::path data_dir() const { return tmp.path() / "data" / "com.norvane.lumora"; }
  // Uses the fake's runner so that every process start is recorded in ps; context_with lets a test
  // substitute another runner, such as NoPowerShell.
  lumora::HostContext context() const { return context_with(ps.runner()); }
  lumora::HostContext context_with(lumora::ProcessRunner runner) const {
    return lumora::testing::temp_context(tmp.path(), std::move(runner));
  }
  // Folders are named by the decimal id, so a negative id gives a folder such as "-7".
  fs::path pres_dir(int64_t id) const { return data_dir() / "ppt_cache" / std::to_string(id); }

  // Download writes the deck, export writes `pngs` (name -> bytes) into slides/.
  void script_render(int first_call, int64_t id, const std::string& local, const std::string& deck_bytes,
                     const std::vector<std::pair<std::string, std::string>>& pngs) {
    // An empty pngs list gives an export that writes nothing, which pushes the render into the
    // parsed fallback.
    ps.set_outcome(first_call, FakeOutcome().file(pres_dir(id) / local, deck_bytes));
    FakeOutcome exp;
    for (const auto& [name, bytes] : pngs) exp.file(pres_dir(id) / "slides" / name, bytes);
    ps.set_outcome(first_call + 1, exp);
  }

  // Builds a minimal pptx with one slide per text and returns its bytes, for use as a download
  // payload.
  std::string pptx_bytes(const std::vector<std::string>& texts) {
    const fs::path p = tmp.path() / "fixture.pptx";
    lumora::testing::write_mini_pptx(p, texts);
    return read_file(p);
  }

  TempDir tmp;
  FakePowerShell ps;
};

// Slide2 is written before Slide1, yet the images come back in slide-number order. Only the last
// path component of the filename is used as the local deck name.
TEST_F(SlideCacheTest, FirstViewExportsImagesAndSecondViewIsAnsweredFromDisk) {
  const std::string url = "https://drive.example/files/12/download";
  script_render(1, 12, "课件.pptx", "deck", {{"Slide2.PNG", fake_png(2)}, {"Slide1.PNG", fake_png(1)}});

  auto r = lumora::render_cloud_ppt_slides(context(), url, 12, "folder/sub/课件.pptx", false);
  ASSERT_TRUE(r.ok()) << r.error();
  const json expected = {
      {"mode", "images"}, {"images", {data_url(fake_png(1)), data_url(fake_png(2))}}, {"slide_details", json::array()}};
  EXPECT_EQ(r->value().dump(), expected.dump());

  const std::string file = lumora::path_to_text(pres_dir(12) / "课件.pptx");
  const std::string slides = lumora::path_to_text(pres_dir(12) / "slides");
  // The scripts must match the script builders' output exactly for the deck path and the slides
  // folder.
  EXPECT_EQ(ps.scripts(),
            (std::vector<std::string>{lumora::download_script(url, file), lumora::export_slides_script(file, slides)}));
  // The stamp is the URL, a bar and the local name, with no trailing newline.
  EXPECT_EQ(read_file(pres_dir(12) / "cache_meta.txt"), url + "|课件.pptx");
  // Only the stamp, the deck, the slides folder and the lock: no temporary left behind.
  std::set<std::string> entries;
  for (auto& e : fs::directory_iterator(pres_dir(12))) entries.insert(e.path().filename().string());
  EXPECT_EQ(entries, (std::set<std::string>{"cache_meta.txt", "render.lock", "slides", "课件.pptx"}));

  // Passing std::nullopt as the force flag behaves like false: the view is answered from the
  // cache.
  auto again = lumora::render_cloud_ppt_slides(context(), url, 12, "folder/sub/课件.pptx", std::nullopt);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->value().dump(), expected.dump());
  EXPECT_EQ(ps.calls(), 2u);  // no process started for the second view
}

// The stamp keys the cache on both the URL and the local name; a force flag of true renders again
// even when the stamp matches.
TEST_F(SlideCacheTest, ChangedUrlFilenameOrForceRefreshRendersAgain) {
  const std::string url = "https://drive.example/a.pptx";
  ps.set_default(FakeOutcome());
  script_render(1, 5, "a.pptx", "deck", {{"Slide1.PNG", fake_png(1)}});
  ASSERT_TRUE(lumora::render_cloud_ppt_slides(context(), url, 5, "a.pptx", false).ok());

  struct Variant {
    std::string url, filename;
    std::optional<bool> force;
  };
  const Variant variants[] = {
      {url + "?v=2", "a.pptx", false},
      {url + "?v=2", "b.pptx", false},
      {url + "?v=2", "b.pptx", true},
  };
  // Starts at 2 because the first render used calls 1 and 2, so variant i downloads on call 3 +
  // 2i.
  size_t calls = 2;
  int i = 0;
  for (const auto& v : variants) {
    const std::string local = v.filename;
    script_render(static_cast<int>(calls) + 1, 5, local, "deck",
                  {{"Slide1.PNG", fake_png(10 + i)}, {"Slide2.PNG", fake_png(20 + i)}});
    auto r = lumora::render_cloud_ppt_slides(context(), v.url, 5, v.filename, v.force);
    ASSERT_TRUE(r.ok()) << r.error();
    calls += 2;
    EXPECT_EQ(ps.calls(), calls) << v.url << " " << v.filename;
    EXPECT_EQ(r->value()["images"], json({data_url(fake_png(10 + i)), data_url(fake_png(20 + i))}));
    // After each render the stamp records the newest URL and local name.
    EXPECT_EQ(read_file(pres_dir(5) / "cache_meta.txt"), v.url + "|" + local);
    ++i;
  }
  // The earlier download stays beside the new one: nothing is evicted.
  EXPECT_TRUE(fs::exists(pres_dir(5) / "a.pptx"));
}

// The stamp has leading blanks, a trailing CRLF and a trailing ideographic space, yet it still
// matches. An empty filename gives the local name presentation.pptx.
TEST_F(SlideCacheTest, StampIsComparedAfterTrimmingBothEnds) {
  fs::create_directories(pres_dir(3) / "slides");
  write_file(pres_dir(3) / "slides" / "1.png", fake_png(1));
  write_file(pres_dir(3) / "cache_meta.txt", " \t\nhttps://u|presentation.pptx\r\n\u3000");
  auto r = lumora::render_cloud_ppt_slides(context(), "https://u", 3, "", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->value()["images"], json({data_url(fake_png(1))}));
  EXPECT_EQ(ps.calls(), 0u);

  // A stamp that is not UTF-8 is a miss.
  write_file(pres_dir(3) / "cache_meta.txt", "https://u|presentation.pptx\xff");
  // This miss starts a download and an export whose outcomes write nothing.
  ps.set_default(FakeOutcome());
  (void)lumora::render_cloud_ppt_slides(context(), "https://u", 3, "", false);
  EXPECT_EQ(ps.calls(), 2u);
}

// Only names whose extension is .png in any letter case are kept. The dotfile ".png" has no
// extension in filesystem terms, so it is dropped along with .pngx, .jpeg, .pn and names without
// an extension.
TEST_F(SlideCacheTest, ExportedSlidesComeInNumericOrder) {
  const fs::path dir = tmp.path() / "slides";
  fs::create_directories(dir / "7.png");  // a folder with a PNG name still counts as an entry
  const char* names[] = {"幻灯片10.PNG", "Slide1.png",   "Slide12.Png", "Slide2.PNG", "Slide11.png", "幻灯片3.PNG",
                         "Slide4.pNg",   "Slide5.png",   "Slide6.png",  "Slide8.png", "Slide9.png",  "notes.txt",
                         "Slide13.jpeg", "Slide14.pngx", ".png",        "Slide15",    "Slide16.pn"};
  for (const char* n : names) write_file(dir / n, "x");
  std::vector<std::string> got;
  for (const auto& p : lumora::exported_slide_list(dir)) got.push_back(p.filename().string());
  EXPECT_EQ(got, (std::vector<std::string>{"Slide1.png", "Slide2.PNG", "幻灯片3.PNG", "Slide4.pNg", "Slide5.png",
                                           "Slide6.png", "7.png", "Slide8.png", "Slide9.png", "幻灯片10.PNG",
                                           "Slide11.png", "Slide12.Png"}));
}

// Every digit in the stem is joined into one number, so "Slide1 (2)" counts as 12 and "000003" as
// 3. Stems with no digits, or with too many digits to parse, count as 9999. That puts them after
// 9998 and before 10000.
TEST_F(SlideCacheTest, SlideNumbersUseEveryDigitAndFallBackTo9999) {
  const fs::path dir = tmp.path() / "slides";
  for (const char* n :
       {"Slide1 (2).png", "cover.png", "99999999999999999999.png", "a.b9998.png", "x10000.png", "000003.png"})
    write_file(dir / n, "x");
  std::vector<std::string> got;
  for (const auto& p : lumora::exported_slide_list(dir)) got.push_back(p.filename().string());
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], "000003.png");
  EXPECT_EQ(got[1], "Slide1 (2).png");  // 12
  EXPECT_EQ(got[2], "a.b9998.png");
  // cover.png and the 20-digit stem share 9999 and keep their listing order.
  std::vector<std::string> ties = {got[3], got[4]};
  std::sort(ties.begin(), ties.end());
  EXPECT_EQ(ties, (std::vector<std::string>{"99999999999999999999.png", "cover.png"}));
  EXPECT_EQ(got[5], "x10000.png");
  // A slides folder that does not exist gives an empty list rather than an error.
  EXPECT_TRUE(lumora::exported_slide_list(tmp.path() / "missing").empty());
}

// Twenty names without digits all fall back to 9999, so the order must stay exactly as
// directory_iterator lists them, which requires a stable sort.
TEST_F(SlideCacheTest, EqualNumbersKeepDirectoryListingOrder) {
  const fs::path dir = tmp.path() / "slides";
  for (int i = 0; i < 20; ++i) write_file(dir / ("a" + std::string(1, static_cast<char>('a' + i)) + ".png"), "x");
  std::vector<fs::path> listing;
  for (auto& e : fs::directory_iterator(dir)) listing.push_back(e.path());
  EXPECT_EQ(lumora::exported_slide_list(dir), listing);
}

// A re-render removes the plain files in slides/ before exporting, but leaves subfolders and
// everything inside them.
TEST_F(SlideCacheTest, ReRenderClearsOldFilesButNotSubfolders) {
  script_render(1, 8, "d.pptx", "deck", {{"Slide1.png", fake_png(1)}});
  write_file(pres_dir(8) / "slides" / "Slide9.png", fake_png(9));  // stale from an earlier render
  fs::create_directories(pres_dir(8) / "slides" / "keep");
  write_file(pres_dir(8) / "slides" / "keep" / "x.png", "x");
  auto r = lumora::render_cloud_ppt_slides(context(), "u", 8, "d.pptx", true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->value()["images"], json({data_url(fake_png(1))}));
  EXPECT_FALSE(fs::exists(pres_dir(8) / "slides" / "Slide9.png"));
  EXPECT_TRUE(fs::exists(pres_dir(8) / "slides" / "keep" / "x.png"));
}

TEST_F(SlideCacheTest, UnreadableImagesAreSkipped) {
  // A folder named like an image cannot be read as a file.
  script_render(1, 9, "d.pptx", "deck", {{"Slide2.png", fake_png(2)}});
  // The call-2 outcome set just below replaces the one script_render gave.
  fs::create_directories(pres_dir(9) / "slides");
  // The export creates a folder "Slide1.png" (written as a file's parent).
  ps.set_outcome(2, FakeOutcome()
                        .file(pres_dir(9) / "slides" / "Slide1.png" / "inner", "x")
                        .file(pres_dir(9) / "slides" / "Slide2.png", fake_png(2)));
  // The export has left a folder named Slide1.png; reading it fails and it is skipped, so only
  // Slide2 comes back.
  auto r = lumora::render_cloud_ppt_slides(context(), "u", 9, "d.pptx", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->value()["mode"], "images");
  EXPECT_EQ(r->value()["images"], json({data_url(fake_png(2))}));
}

// A matching stamp is not enough for a cache hit: it also needs at least one readable image. Here
// the only entry is a folder, so the render runs both calls again.
TEST_F(SlideCacheTest, OnlyUnreadableImagesInTheCacheIsAMiss) {
  fs::create_directories(pres_dir(4) / "slides" / "Slide1.png");
  write_file(pres_dir(4) / "cache_meta.txt", "u|presentation.pptx");
  ps.set_default(FakeOutcome());
  auto r = lumora::render_cloud_ppt_slides(context(), "u", 4, "", false);
  EXPECT_EQ(ps.calls(), 2u);
  // After the export the folder still lists a PNG entry: "images" with nothing readable.
  ASSERT_TRUE(r.ok()) << r.error();
  // The export wrote nothing, but the folder still lists a PNG-named entry. The result is
  // therefore images mode with an empty list, rather than the parsed fallback.
  EXPECT_EQ(r->value().dump(),
            json({{"mode", "images"}, {"images", json::array()}, {"slide_details", json::array()}}).dump());
}

TEST_F(SlideCacheTest, FailedDownloadReportsStderrAndKeepsTheEarlierRender) {
  script_render(1, 21, "d.pptx", "deck", {{"Slide1.png", fake_png(1)}});
  ASSERT_TRUE(lumora::render_cloud_ppt_slides(context(), "u", 21, "d.pptx", false).ok());

  // The download's stderr has leading spaces, an invalid 0xff byte and a trailing CRLF. The error
  // trims both ends and shows the bad byte as U+FFFD.
  ps.set_outcome(3, FakeOutcome().exit(1).err("  远程服务器返回错误: (404) 未找到。\xff\r\n"));
  auto r = lumora::render_cloud_ppt_slides(context(), "u", 21, "d.pptx", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "下载云盘PPT失败: 远程服务器返回错误: (404) 未找到。\uFFFD");
  EXPECT_EQ(ps.calls(), 3u);  // no export after a failed download
  // Even with the force flag set, a failed download leaves the earlier slides in place and the
  // stamp still reads u|d.pptx.
  EXPECT_TRUE(fs::exists(pres_dir(21) / "slides" / "Slide1.png"));
  EXPECT_EQ(read_file(pres_dir(21) / "cache_meta.txt"), "u|d.pptx");
  // ... so the next plain view is still answered from disk.
  ASSERT_TRUE(lumora::render_cloud_ppt_slides(context(), "u", 21, "d.pptx", false).ok());
  EXPECT_EQ(ps.calls(), 3u);
}

TEST_F(SlideCacheTest, DownloadTimeOutAndMissingPowerShell) {
  ps.set_outcome(1, FakeOutcome().delay(5));
  // The limits are in seconds, download first and export second. A 5-second download against a
  // 1-second limit gives the fixed timeout message.
  auto r = lumora::render_cloud_ppt_slides_with_limits(context(), "u", 1, "a.pptx", false, {1, 25});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "下载云盘PPT超时或失败: 操作超时，已自动切换为内置极速解析");

  NoPowerShell none;
  r = lumora::render_cloud_ppt_slides(context_with(none.runner()), "u", 1, "a.pptx", false);
  ASSERT_FALSE(r.ok());
  // When PowerShell cannot be started, the download error carries the launch failure after this
  // prefix.
  EXPECT_EQ(r.error().rfind("下载云盘PPT超时或失败: 启动系统命令失败: ", 0), 0u) << r.error();
}

// An export that runs past its 3-second limit is not fatal. The image it had already written is
// served, and the stamp is written.
TEST_F(SlideCacheTest, ExportTimeOutServesWhatWasWritten) {
  script_render(1, 2, "a.pptx", "deck", {{"Slide1.png", fake_png(1)}});
  // Room for a slow start of the fake under load; it writes the image at once, then hangs.
  ps.set_outcome(2, FakeOutcome().file(pres_dir(2) / "slides" / "Slide1.png", fake_png(1)).delay(30));
  auto r = lumora::render_cloud_ppt_slides_with_limits(context(), "u", 2, "a.pptx", false, {45, 3});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->value()["images"], json({data_url(fake_png(1))}));
  EXPECT_EQ(read_file(pres_dir(2) / "cache_meta.txt"), "u|a.pptx");
}

// The local name is taken after the last backslash, and the negative id becomes the folder name.
// The expected scripts double straight and curly single quotes alike, both in the URL and in the
// paths.
TEST_F(SlideCacheTest, NegativeIdsAndQuotesStayInsideTheirValues) {
  const std::string url = "https://drive.example/it's/‘x’.pptx";
  script_render(1, -7, "teacher’s 'deck'.pptx", "deck", {{"Slide1.png", fake_png(1)}});
  auto r = lumora::render_cloud_ppt_slides(context(), url, -7, "dir\\teacher’s 'deck'.pptx", false);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(fs::is_directory(data_dir() / "ppt_cache" / "-7" / "slides"));
  const auto scripts = ps.scripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_NE(scripts[0].find("-Uri 'https://drive.example/it''s/‘‘x’’.pptx' -OutFile '"), std::string::npos)
      << scripts[0];
  EXPECT_NE(scripts[0].find("/-7/teacher’’s ''deck''.pptx'"), std::string::npos) << scripts[0];
  EXPECT_NE(scripts[1].find("$pptFile = '" + lumora::path_to_text(pres_dir(-7)) + "/teacher’’s ''deck''.pptx'\n"),
            std::string::npos)
      << scripts[1];
}

TEST_F(SlideCacheTest, FolderErrors) {
  {
    // ScopedEnv puts the environment back when this block ends. With neither variable set, no data
    // folder can be found.
    ScopedEnv env;
    env.unset("XDG_DATA_HOME");
    env.unset("HOME");
    auto r = lumora::render_cloud_ppt_slides(lumora::host_context_from_environment(), "u", 1, "a.pptx", false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("获取应用数据目录失败: ", 0), 0u) << r.error();
  }

  // A plain file where the ppt_cache folder belongs makes the folder creation fail before any
  // process starts.
  write_file(data_dir() / "ppt_cache", "a file where the cache folder belongs");
  auto r = lumora::render_cloud_ppt_slides(context(), "u", 1, "a.pptx", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("创建缓存目录失败: ", 0), 0u) << r.error();
  EXPECT_EQ(ps.calls(), 0u);
}

// While a forced render exports, the stamp is absent, so a crash cannot leave an old stamp
// vouching for cleared slides. The 1.5-second delay on call 4 keeps that window open while the
// test polls.
TEST_F(SlideCacheTest, NoStampIsTrustedWhileTheExportRuns) {
  script_render(1, 31, "a.pptx", "deck", {{"Slide1.png", fake_png(1)}});
  ASSERT_TRUE(lumora::render_cloud_ppt_slides(context(), "u", 31, "a.pptx", false).ok());
  ps.set_outcome(4, FakeOutcome().file(pres_dir(31) / "slides" / "Slide1.png", fake_png(2)).delay(1.5));
  std::thread render([&] { (void)lumora::render_cloud_ppt_slides(context(), "u", 31, "a.pptx", true); });
  while (ps.calls() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A crash now would leave cleared slides and a new deck: the old stamp must not vouch for them.
  EXPECT_FALSE(fs::exists(pres_dir(31) / "cache_meta.txt"));
  render.join();
  // The stamp is written back once the export finishes.
  EXPECT_EQ(read_file(pres_dir(31) / "cache_meta.txt"), "u|a.pptx");
}

// Each call takes 0.4 s, and thread b starts 100 ms after thread a, so a takes the presentation's
// lock first. The scripts must then arrive as two complete download-export pairs.
TEST_F(SlideCacheTest, TwoRendersOfOneIdRunOneAfterTheOther) {
  ps.set_default(FakeOutcome().delay(0.4));
  // CommandResult is initialised with an Error because it needs a value before the threads assign
  // to it.
  std::vector<lumora::CommandResult> results(2, lumora::Error{""});
  std::thread a([&] { results[0] = lumora::render_cloud_ppt_slides(context(), "u1", 30, "a.pptx", true); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread b([&] { results[1] = lumora::render_cloud_ppt_slides(context(), "u2", 30, "a.pptx", true); });
  a.join();
  b.join();
  const auto scripts = ps.scripts();
  ASSERT_EQ(scripts.size(), 4u);
  // download, export, download, export: the second render starts after the first has finished.
  EXPECT_NE(scripts[0].find("Invoke-WebRequest"), std::string::npos);
  EXPECT_NE(scripts[1].find("$pptFile"), std::string::npos);
  EXPECT_NE(scripts[2].find("Invoke-WebRequest"), std::string::npos);
  EXPECT_NE(scripts[3].find("$pptFile"), std::string::npos);
  EXPECT_NE(scripts[0].find("'u1'"), std::string::npos);
  // The later render, for u2, writes the final stamp.
  EXPECT_EQ(read_file(pres_dir(30) / "cache_meta.txt"), "u2|a.pptx");
}

// Local names that equal the cache's own entries (the stamp, the slides folder, the lock, the
// download prefix) must still render. The export writes nothing here, so each render falls back to
// the parsed reader.
TEST_F(SlideCacheTest, FileNamesThatAreTheCachesOwnNamesStillRender) {
  ps.set_default(FakeOutcome().outfile(pptx_bytes({"第一页"})));
  int64_t id = 60;
  for (const std::string name : {"cache_meta.txt", "slides", "render.lock", ".lumora-download-abc123"}) {
    auto r = lumora::render_cloud_ppt_slides(context(), "https://drive.example/x", id, "课件/" + name, false);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
    EXPECT_EQ(r->value()["mode"], "parsed") << name;
    EXPECT_EQ(r->value()["slide_details"][0]["paragraphs"], json({"第一页"})) << name;
    EXPECT_EQ(read_file(pres_dir(id) / "cache_meta.txt"), "https://drive.example/x|" + name);
    EXPECT_TRUE(fs::is_directory(pres_dir(id) / "slides")) << name;
    // Answered from the cache next time, like any other name.
    const size_t calls = ps.calls();
    // The bare name is looked up with the same URL and id, and must be answered with no new
    // process started.
    auto again = lumora::render_cloud_ppt_slides(context(), "https://drive.example/x", id, name, false);
    ASSERT_TRUE(again.ok()) << name << ": " << again.error();
    EXPECT_EQ(again->value(), r->value());
    EXPECT_EQ(ps.calls(), calls) << name;
    ++id;
  }
}

// Leftover download files older than an hour (61 minutes here) are removed during a render. A
// fresh one is kept, since a download may still be writing it.
TEST_F(SlideCacheTest, DownloadLeftoversOlderThanAnHourAreRemoved) {
  fs::create_directories(pres_dir(70));
  write_file(pres_dir(70) / ".lumora-download-old123", "cut off yesterday");
  write_file(pres_dir(70) / ".lumora-download-new123", "still being written");
  fs::last_write_time(pres_dir(70) / ".lumora-download-old123",
                      fs::file_time_type::clock::now() - std::chrono::minutes(61));
  ps.set_default(FakeOutcome().outfile(pptx_bytes({"x"})));
  ASSERT_TRUE(lumora::render_cloud_ppt_slides(context(), "u", 70, "a.pptx", false).ok());
  EXPECT_FALSE(fs::exists(pres_dir(70) / ".lumora-download-old123"));
  EXPECT_TRUE(fs::exists(pres_dir(70) / ".lumora-download-new123"));
}

// Two hosts may run at once: the presentation's lock holds across processes.
TEST_F(SlideCacheTest, ARenderWaitsWhileAnotherProgramRendersThePresentation) {
  fs::create_directories(pres_dir(80) / "slides");
  const fs::path lock = pres_dir(80) / "render.lock";
  // Another process holds the lock until its pipe is closed.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  // The child process takes an exclusive flock on render.lock and reports 'y' through the ready
  // pipe. It then blocks until the parent closes the release pipe, and exiting drops the lock.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    char c = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  ps.set_default(FakeOutcome().outfile(pptx_bytes({"x"})));
  lumora::CommandResult result = lumora::Error{"not run"};
  std::thread render([&] { result = lumora::render_cloud_ppt_slides(context(), "u", 80, "a.pptx", false); });
  // For 400 ms the render must not start any process while the other process holds the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(ps.calls(), 0u) << "rendered while another program held the presentation";
  ::close(release[1]);
  ::waitpid(other, nullptr, 0);
  render.join();
  ::close(ready[0]);
  ASSERT_TRUE(result.ok()) << result.error();
  // Once the child exits, the waiting render proceeds and makes its download and export calls.
  EXPECT_EQ(ps.calls(), 2u);
}

// When the export yields no PNGs, the downloaded pptx is read directly. The result has mode
// "parsed", an empty images list and one detail per slide, with its keys in the order checked
// below.
TEST_F(SlideCacheTest, NoImagesFallsBackToTheReaderAndIsCachedAsParsed) {
  script_render(1, 40, "lesson.pptx", pptx_bytes({"植物的生长", "种子发芽"}), {});
  auto r = lumora::render_cloud_ppt_slides(context(), "u", 40, "lesson.pptx", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->value()["mode"], "parsed");
  EXPECT_EQ(r->value()["images"], json::array());
  ASSERT_EQ(r->value()["slide_details"].size(), 2u);
  EXPECT_EQ(r->value()["slide_details"][0]["paragraphs"], json({"植物的生长"}));
  std::vector<std::string> keys;
  for (auto& [k, v] : r->value().items()) (void)v, keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "images", "slide_details"}));
  EXPECT_EQ(read_file(pres_dir(40) / "cache_meta.txt"), "u|lesson.pptx");

  // The parsed result is cached too: the second view reproduces the same JSON without starting a
  // process.
  auto again = lumora::render_cloud_ppt_slides(context(), "u", 40, "lesson.pptx", false);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->value().dump(), r->value().dump());
  EXPECT_EQ(ps.calls(), 2u);
}

// A deck that is not a pptx, with no exported images, ends in the reader's error. The stamp is
// still written, but the next view starts both processes again, making four calls in total.
TEST_F(SlideCacheTest, LegacyDeckWithoutImagesGivesTheReadersError) {
  script_render(1, 41, "old.ppt", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 legacy", 15), {});
  auto r = lumora::render_cloud_ppt_slides(context(), "u", 41, "old.ppt", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("PPT文件格式无效(仅支持.pptx): ", 0), 0u) << r.error();
  // The stamp of the export stands; the broken cached deck is not trusted next time.
  EXPECT_EQ(read_file(pres_dir(41) / "cache_meta.txt"), "u|old.ppt");
  (void)lumora::render_cloud_ppt_slides(context(), "u", 41, "old.ppt", false);
  EXPECT_EQ(ps.calls(), 4u);
}

}  // namespace
