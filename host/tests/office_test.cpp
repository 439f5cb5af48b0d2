/*
 * Exercises the commands that open a local deck, download and open one, and detect the active
 * presentation. Each runs against a fake PowerShell runner and a temporary host context. The tests
 * check the exact script text each command hands the runner, and the error text or JSON answer it
 * builds from the runner's outcome. gtest builds a new OfficeTest for every test, so the fake's
 * record of scripts and calls belongs to that one test. Failure paths swap in NoPowerShell, put a
 * file where the cache directory goes, or clear HOME, each to reach a distinct error prefix.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/dispatch.h"
#include "app/startup.h"
#include "office.h"
#include "platform/paths.h"
#include "pptx.h"
#include "scripts.h"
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

class OfficeTest : public ::testing::Test {
 protected:
  // Where the tests expect downloaded decks to be stored under the temporary data root;
  // DownloadAndOpenFailures also removes it and puts a regular file in its place.
  fs::path ppts() const { return tmp.path() / "data" / "com.norvane.lumora" / "ppts"; }
  // Each call builds a new context around the same fake, so the scripts of every call in one test
  // pile up in ps and scripts().back() is the latest.
  lumora::HostContext context() const { return context_with(ps.runner()); }
  // Lets a test substitute another runner, such as the one NoPowerShell provides, while keeping
  // the same temporary root.
  lumora::HostContext context_with(lumora::ProcessRunner runner) const {
    return lumora::testing::temp_context(tmp.path(), std::move(runner));
  }
  TempDir tmp;
  FakePowerShell ps;
};

// The deck name holds an apostrophe and non-ASCII text, so the expected script must match
// open_script's quoting exactly; exit 0 gives a null value and exit 1 the fixed launch-failure
// text.
TEST_F(OfficeTest, OpenRunsTheOpenScriptAndMapsTheExitCode) {
  const fs::path deck = tmp.path() / "it's 课件.pptx";
  lumora::testing::write_mini_pptx(deck, {"a"});
  auto r = lumora::open_ppt_with_system(context(), deck.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->value().is_null());
  EXPECT_EQ(ps.scripts(), (std::vector<std::string>{lumora::open_script(deck.string())}));

  // Every later fake run exits with 1, which the command reports only as the fixed message and not
  // as a runner error.
  ps.set_default(FakeOutcome().exit(1));
  r = lumora::open_ppt_with_system(context(), deck.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "启动本机 PowerPoint/WPS 失败");
}

// Start-Process would also start command names and protocol handlers: only an
// absolute path to an existing regular file of a safe type reaches a script.
TEST_F(OfficeTest, OpenRefusesAnythingButAnExistingSafeFile) {
  const fs::path dir = tmp.path() / "files";
  // A directory whose name carries a presentation extension, so a matching extension alone is
  // shown not to be enough.
  fs::create_directories(dir / "folder.pptx");
  // Program and script types in several extensions exist on disk, so their refusal comes from the
  // type check and not from absence.
  for (const char* name : {"setup.exe", "run.BAT", "launch.desktop", "a.sh"})
    std::ofstream(dir / name) << "#!/bin/sh\n";
  lumora::testing::write_mini_pptx(dir / "deck.pptx", {"a"});
  // A symlink with a presentation name whose target is a.sh; it is refused, so a deck-like name on
  // a link does not let it through.
  fs::create_symlink(dir / "a.sh", dir / "link.pptx");
  // Each entry takes a different route: bare command names, URI schemes, relative paths, the empty
  // string, a missing file, a directory, program types in mixed case, a trailing dot-and-space
  // variant, the link, and a Windows absolute path.
  const std::string refused[] = {
      "cmd",
      "calc.exe",
      "ms-settings:",
      "search-ms:query=x&crumb=location:C%3A%5C",
      "https://example.com/deck.pptx",
      "file:///tmp/deck.pptx",
      "deck.pptx",
      "files/deck.pptx",
      "",
      (dir / "missing.pptx").string(),
      (dir / "folder.pptx").string(),
      (dir / "setup.exe").string(),
      (dir / "run.BAT").string(),
      (dir / "launch.desktop").string(),
      (dir / "a.sh").string() + ". ",
      (dir / "link.pptx").string(),  // a link to a script
      "C:\\Windows\\System32\\cmd.exe",
  };
  for (const auto& path : refused) {
    auto r = lumora::open_ppt_with_system(context(), path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), "启动本机 PowerPoint/WPS 失败") << path;
  }
  // No refused input may reach the runner at all; the one good deck afterwards shows that the
  // count does move when a script runs.
  EXPECT_EQ(ps.calls(), 0u) << "a script ran";
  ASSERT_TRUE(lumora::open_ppt_with_system(context(), (dir / "deck.pptx").string()).ok());
  EXPECT_EQ(ps.calls(), 1u);
}

// When the runner cannot start PowerShell, the open command passes on the runner's own text, with
// its execution-failure prefix, instead of the fixed launch message.
TEST_F(OfficeTest, OpenWithoutPowerShellGivesTheRunnersText) {
  const fs::path deck = tmp.path() / "a.pptx";
  lumora::testing::write_mini_pptx(deck, {"a"});
  NoPowerShell none;
  auto r = lumora::open_ppt_with_system(context_with(none.runner()), deck.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("执行系统命令失败: ", 0), 0u) << r.error();
}

// Filenames shrink to their last component across both slash kinds, and an empty name or ".."
// falls back to presentation.pptx. The URL and one name carry single quotes, one of them
// typographic, so the script must hold them doubled.
TEST_F(OfficeTest, DownloadAndOpenStoresUnderTheFinalComponent) {
  struct Case {
    std::string filename, local;
  };
  // For example, "../../../etc/evil.pptx" keeps only "evil.pptx" inside ppts(), and "a/b\\课件.pptx"
  // keeps "课件.pptx".
  const Case cases[] = {
      {"a/b\\课件.pptx", "课件.pptx"},         {"", "presentation.pptx"},          {"..", "presentation.pptx"},
      {"../../../etc/evil.pptx", "evil.pptx"}, {"it’s 'x'.pptx", "it’s 'x'.pptx"},
  };
  const std::string url = "https://drive.example/f?id=1&n='x'";
  for (const auto& c : cases) {
    auto r = lumora::download_and_open_ppt(context(), url, c.filename);
    ASSERT_TRUE(r.ok()) << r.error();
    // The answer is the stored path as text, and the last script is built from exactly that path.
    const std::string local = lumora::path_to_text(ppts() / c.local);
    EXPECT_EQ(r->value(), json(local));
    EXPECT_EQ(ps.scripts().back(), lumora::download_and_open_script(url, local)) << c.filename;
  }
  // Checks the literal text as well: in the last case ’ and ' are each doubled inside the -OutFile
  // quotes, and Start-Process follows on the next line.
  EXPECT_NE(ps.scripts().back().find("-OutFile '" + lumora::path_to_text(ppts()) + "/it’’s ''x''.pptx'\nStart-Process"),
            std::string::npos)
      << ps.scripts().back();
}

// A program-type filename is still downloaded and its path returned, but the script has no
// Start-Process line.
TEST_F(OfficeTest, DownloadAndOpenOfAProgramOnlyDownloads) {
  auto r = lumora::download_and_open_ppt(context(), "https://x/setup.exe", "setup.exe");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->value(), json(lumora::path_to_text(ppts() / "setup.exe")));
  EXPECT_EQ(ps.scripts().back().find("Start-Process"), std::string::npos);
}

// Four failure kinds in turn: a nonzero exit, a missing PowerShell, a file standing where the
// cache directory goes, and no data directory at all.
TEST_F(OfficeTest, DownloadAndOpenFailures) {
  // Stderr text is set here so the test shows it does not appear in the message.
  ps.set_default(FakeOutcome().exit(1).err("ignored"));
  auto r = lumora::download_and_open_ppt(context(), "https://x/a.pptx", "a.pptx");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "下载或打开本地PPT失败，请确认本机已安装 PowerPoint 或 WPS");
  // The cache directory stays in place after a failed run.
  EXPECT_TRUE(fs::is_directory(ppts()));

  {
    NoPowerShell none;
    r = lumora::download_and_open_ppt(context_with(none.runner()), "https://x/a.pptx", "a.pptx");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("执行系统命令失败: ", 0), 0u) << r.error();
  }

  fs::remove_all(ppts());
  // A regular file at the cache path makes directory creation fail, which the command reports with
  // the cache-directory prefix.
  std::ofstream(ppts()) << "file in the way";
  r = lumora::download_and_open_ppt(context(), "https://x/a.pptx", "a.pptx");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("创建PPT缓存目录失败: ", 0), 0u) << r.error();

  // With neither XDG_DATA_HOME nor HOME, a context from the real environment cannot resolve the
  // app data directory.
  ScopedEnv env;
  env.unset("XDG_DATA_HOME");
  env.unset("HOME");
  r = lumora::download_and_open_ppt(lumora::host_context_from_environment(), "https://x/a.pptx", "a.pptx");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("获取应用数据目录失败: ", 0), 0u) << r.error();
}

// Collects a JSON object's keys in iteration order, so comparing against an array also checks the
// order in which the answer inserted them: found, message, data, which is not alphabetical.
json keys_of(const json& record) {
  json keys = json::array();
  for (auto& [k, v] : record.items()) (void)v, keys.push_back(k);
  return keys;
}

// Blank output, including CRLF and an ideographic space, means nothing is open; the nonzero exit
// and stderr noise do not turn this into an error, and comparing the dumps fixes the key order
// too.
TEST_F(OfficeTest, DetectionWithNothingOpenOrNoPowerShell) {
  for (const char* out : {"", "\r\n", "  \n\u3000\n"}) {
    ps.set_default(FakeOutcome().out(out).err("noise").exit(3));
    auto r = lumora::detect_active_ppt(context());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(
        r->value().dump(),
        json({{"found", false},
              {"message", "未检测到正在打开的 PowerPoint 或 WPS 演示文稿，请先打开 .pptx 课件或点击「打开本地PPT」。"},
              {"data", nullptr}})
            .dump());
  }
  EXPECT_EQ(ps.scripts().back(), lumora::detect_script());

  // Without PowerShell, detection still succeeds, putting the runner's failure text behind a
  // detection-failure prefix in message.
  NoPowerShell none;
  auto r = lumora::detect_active_ppt(context_with(none.runner()));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(keys_of(r->value()), json({"found", "message", "data"}));
  EXPECT_EQ(r->value()["found"], false);
  EXPECT_EQ(r->value()["message"].get<std::string>().rfind("检测失败: 执行系统命令失败: ", 0), 0u);
  EXPECT_TRUE(r->value()["data"].is_null());
}

// Output padded with spaces and CRLF is trimmed to a path, and data is then exactly what
// parse_pptx_file returns for that file.
TEST_F(OfficeTest, DetectionReadsTheTrimmedPathWithTheReader) {
  const fs::path deck = tmp.path() / "上课 课件.pptx";
  lumora::testing::write_mini_pptx(deck, {"光的传播"});
  ps.set_default(FakeOutcome().out("  " + deck.string() + " \r\n"));
  auto r = lumora::detect_active_ppt(context());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(keys_of(r->value()), json({"found", "message", "data"}));
  EXPECT_EQ(r->value()["found"], true);
  EXPECT_EQ(r->value()["message"], "已识别当前打开的课件");
  EXPECT_EQ(r->value()["data"], lumora::parse_pptx_file(deck.string())->value());

  // An unsaved presentation reports a bare name: the reader's error, unchanged.
  ps.set_default(FakeOutcome().out("演示文稿1\n"));
  r = lumora::detect_active_ppt(context());
  EXPECT_EQ(r->value()["found"], false);
  EXPECT_EQ(r->value()["message"], lumora::parse_pptx_file("演示文稿1").error());
  EXPECT_TRUE(r->value()["data"].is_null());
}

// Both commands are reached by name through invoke_now; the download command takes url and
// filename from its argument object.
TEST_F(OfficeTest, CommandsRunThroughTheTable) {
  ps.set_default(FakeOutcome().out("\n"));
  auto r = lumora::invoke_now("detect_active_ppt", json::object(), context());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->value()["found"], false);
  r = lumora::invoke_now("download_and_open_ppt", {{"url", "https://x/a.pptx"}, {"filename", "a.pptx"}}, context());
  ASSERT_TRUE(r.ok()) << r.error();
}

}  // namespace
