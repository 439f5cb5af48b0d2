/*
 * Exercises the three file-saving commands against a temporary home and data folder, with a fake
 * PowerShell runner that records each script instead of running it. Each test builds a host
 * context from the fixture and calls download_file_to_downloads, save_bytes_to_downloads or
 * save_local_recording. It then checks the returned JSON path, the bytes on disk and the scripts
 * the runner saw. Failure cases swap in a runner that cannot start, or clear HOME and XDG
 * variables through ScopedEnv so that host_context_from_environment finds no folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/dispatch.h"
#include "app/startup.h"
#include "files.h"
#include "local_name.h"
#include "platform/paths.h"
#include "scripts.h"
#include "support/fake_powershell.h"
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

// Reads in binary mode so the byte comparisons below see exactly what was written, with no newline
// translation.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Counts direct entries only, so a test can show that a second save replaced a file instead of
// adding a copy, or that a failed save left nothing behind.
size_t file_count(const fs::path& dir) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) (void)e, ++n;
  return n;
}

class FilesTest : public ::testing::Test {
 protected:
  // Every path lies under the per-test temporary directory.
  fs::path home() const { return tmp.path() / "home"; }
  fs::path downloads() const { return home() / "Downloads"; }
  fs::path recordings() const { return tmp.path() / "data" / "com.norvane.lumora" / "recordings"; }
  // Builds a fresh context on each call; tests that need a different runner copy it and replace
  // processes.
  lumora::HostContext context() const { return lumora::testing::temp_context(tmp.path(), ps.runner()); }
  TempDir tmp;
  FakePowerShell ps;
};

TEST_F(FilesTest, DownloadRunsTheDownloadAndOpenScript) {
  // The URL holds quotes of both kinds; the test compares only against download_and_open_script,
  // so the exact escaping is that function's rule.
  const std::string url = "https://svc.example/quiz/3/word?t='a’b'";
  // The folder part of the name is dropped and only the final component is kept in Downloads.
  auto r = lumora::download_file_to_downloads(context(), url, "试卷/第三课 ‘随堂’.docx");
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string full = lumora::path_to_text(downloads() / "第三课 ‘随堂’.docx");
  EXPECT_EQ(r->value(), json(full));
  // Exactly one script runs, so the download and the open are a single PowerShell call, with
  // Start-Process beginning its own line.
  EXPECT_EQ(ps.scripts(), (std::vector<std::string>{lumora::download_and_open_script(url, full)}));
  EXPECT_NE(ps.scripts()[0].find("\nStart-Process"), std::string::npos);

  // An empty name falls back to paper.docx.
  r = lumora::download_file_to_downloads(context(), url, "");
  EXPECT_EQ(r->value(), json(lumora::path_to_text(downloads() / "paper.docx")));
}

TEST_F(FilesTest, DownloadFollowsTheXdgDownloadFolder) {
  ScopedEnv env;
  env.set("HOME", home().string());
  env.set("XDG_DOWNLOAD_DIR", (tmp.path() / "下载").string());
  // HOME and XDG_DOWNLOAD_DIR from the environment decide the folder here, not the fixture; the
  // runner is then swapped for the fake.
  auto started = lumora::host_context_from_environment();
  started.processes = ps.runner();
  auto r = lumora::download_file_to_downloads(started, "https://x/p.docx", "p.docx");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->value(), json(lumora::path_to_text(tmp.path() / "下载" / "p.docx")));
  // The XDG folder did not exist beforehand; the download creates it.
  EXPECT_TRUE(fs::is_directory(tmp.path() / "下载"));
}

TEST_F(FilesTest, DownloadOfAProgramIsNotOpened) {
  // The upper-case extension is still recognised as a program, so the script carries no
  // Start-Process step.
  auto r = lumora::download_file_to_downloads(context(), "https://x/a", "tool.EXE");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(ps.scripts().back().find("Start-Process"), std::string::npos);
}

TEST_F(FilesTest, DownloadFailures) {
  // Every script now exits with status 1, which the download maps to its fixed network-failure
  // message.
  ps.set_default(FakeOutcome().exit(1));
  auto r = lumora::download_file_to_downloads(context(), "http://127.0.0.1:9/none", "a.docx");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "下载Word试卷失败，请检查网络");
  // The folder is created before the script runs, so it exists even though the download failed.
  EXPECT_TRUE(fs::is_directory(downloads()));
  {
    // A runner that cannot start PowerShell gives the command-error prefix instead of the network
    // message.
    NoPowerShell none;
    auto without = context();
    without.processes = none.runner();
    r = lumora::download_file_to_downloads(without, "https://x", "a.docx");
    EXPECT_EQ(r.error().rfind("执行系统命令失败: ", 0), 0u) << r.error();
  }
  ScopedEnv env;
  env.unset("HOME");
  // With HOME unset, both commands fail on the home lookup.
  auto homeless = lumora::host_context_from_environment();
  r = lumora::download_file_to_downloads(homeless, "https://x", "a.docx");
  EXPECT_EQ(r.error(), "获取用户目录失败");
  r = lumora::save_bytes_to_downloads(homeless, "a.docx", "");
  EXPECT_EQ(r.error(), "获取用户目录失败");
}

TEST_F(FilesTest, SaveBytesWritesReplacesAndOpens) {
  // Both slash kinds count as separators, so only the last component is kept.
  auto r = lumora::save_bytes_to_downloads(context(), "x/y\\二维码.png", "aGVsbG8=");
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string full = lumora::path_to_text(downloads() / "二维码.png");
  EXPECT_EQ(r->value(), json(full));
  EXPECT_EQ(read_file(downloads() / "二维码.png"), "hello");
  EXPECT_EQ(ps.scripts(), (std::vector<std::string>{lumora::open_script(full)}));

  // Saving the same name again overwrites in place, and the folder still holds one file.
  r = lumora::save_bytes_to_downloads(context(), "二维码.png", "Ynll");
  EXPECT_EQ(r->value(), json(full));
  EXPECT_EQ(read_file(downloads() / "二维码.png"), "bye");
  EXPECT_EQ(file_count(downloads()), 1u);
}

TEST_F(FilesTest, SaveBytesIgnoresTheOpenOutcome) {
  // The open script fails, yet the save still reports success once the bytes are on disk.
  ps.set_default(FakeOutcome().exit(1).err("no associated program"));
  // An empty name and empty data give paper.docx with zero bytes; the single call is the open
  // attempt.
  auto r = lumora::save_bytes_to_downloads(context(), "", "");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->value(), json(lumora::path_to_text(downloads() / "paper.docx")));
  EXPECT_EQ(read_file(downloads() / "paper.docx"), "");
  EXPECT_EQ(ps.calls(), 1u);

  // Even with no PowerShell at all, the save reports success.
  NoPowerShell none;
  auto without = context();
  without.processes = none.runner();
  r = lumora::save_bytes_to_downloads(without, "scores.csv", "YSxi");
  ASSERT_TRUE(r.ok()) << r.error();
}

TEST_F(FilesTest, SaveBytesOfAProgramIsNotOpened) {
  // The trailing dot and space do not hide the .bat extension; none of these files is opened.
  for (const char* name : {"setup.exe", "run.sh", "x.desktop", "evil.bat. "}) {
    auto r = lumora::save_bytes_to_downloads(context(), name, "eA==");
    ASSERT_TRUE(r.ok()) << r.error();
  }
  EXPECT_EQ(ps.calls(), 0u);
}

TEST_F(FilesTest, MalformedBase64WritesNothingButTheFolderExists) {
  // Decoding is strict: an embedded newline, missing padding, the URL-safe alphabet and a leading
  // space are all rejected, with a different error prefix for each command.
  for (const char* data : {"aGVs\nbG8=", "aGVsbG8", "aGVsbG9=", "aGV-bG8_", " aGVsbG8="}) {
    auto r = lumora::save_bytes_to_downloads(context(), "a.docx", data);
    ASSERT_FALSE(r.ok()) << data;
    EXPECT_EQ(r.error().rfind("数据解码失败: ", 0), 0u) << r.error();
    r = lumora::save_local_recording(context(), "a.webm", data);
    ASSERT_FALSE(r.ok()) << data;
    EXPECT_EQ(r.error().rfind("音频数据解码失败: ", 0), 0u) << r.error();
  }
  // The folders are created before decoding, so they exist while holding no file.
  EXPECT_TRUE(fs::is_directory(downloads()));
  EXPECT_TRUE(fs::is_directory(recordings()));
  EXPECT_EQ(file_count(downloads()), 0u);
  EXPECT_EQ(file_count(recordings()), 0u);
  EXPECT_EQ(ps.calls(), 0u);
}

TEST_F(FilesTest, RecordingIsStoredAndNeverOpened) {
  // Recordings go to the app data folder, not Downloads, and keep only the final name component.
  auto r = lumora::save_local_recording(context(), "lesson/第1课.webm", "GkXfow==");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->value(), json(lumora::path_to_text(recordings() / "第1课.webm")));
  EXPECT_EQ(read_file(recordings() / "第1课.webm"), "\x1a\x45\xdf\xa3");
  // A name that reduces to nothing usable falls back to recording.webm.
  r = lumora::save_local_recording(context(), "..", "");
  EXPECT_EQ(r->value(), json(lumora::path_to_text(recordings() / "recording.webm")));
  EXPECT_EQ(ps.calls(), 0u);
}

TEST_F(FilesTest, NothingLandsOutsideItsFolder) {
  // The names try to climb out, use an absolute path or drive, embed a NUL byte or name a device;
  // several reduce to the fallback name and overwrite one another.
  const std::string names[] = {"../../escape.docx",
                               "..\\..\\escape.docx",
                               "/etc/escape.docx",
                               "C:\\Windows\\escape.docx",
                               std::string("esc\0ape.docx", 12),
                               "NUL",
                               "con.docx",
                               "..",
                               ".",
                               "",
                               "a/..",
                               "/"};
  for (const auto& name : names) {
    auto r = lumora::save_bytes_to_downloads(context(), name, "eA==");
    ASSERT_TRUE(r.ok()) << r.error();
    // The parent of the returned path must be exactly the target folder.
    EXPECT_EQ(fs::path(r->value().get<std::string>()).parent_path(), downloads()) << name;
    r = lumora::save_local_recording(context(), name, "eA==");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(fs::path(r->value().get<std::string>()).parent_path(), recordings()) << name;
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "escape.docx"));
  EXPECT_FALSE(fs::exists(home() / "escape.docx"));
  // The embedded NUL byte becomes an underscore rather than cutting the name short.
  EXPECT_TRUE(fs::exists(downloads() / "esc_ape.docx"));
  // A device name is only renamed where it would open a device.
  EXPECT_TRUE(fs::exists(downloads() / (lumora::kWindowsNameRules ? "_NUL" : "NUL")));
}

TEST_F(FilesTest, FolderAndWriteErrors) {
  fs::create_directories(home());
  // A plain file at the Downloads path makes folder creation fail for both commands.
  std::ofstream(downloads()) << "file in the way";
  auto r = lumora::save_bytes_to_downloads(context(), "a.docx", "");
  EXPECT_EQ(r.error().rfind("创建下载目录失败: ", 0), 0u) << r.error();
  r = lumora::download_file_to_downloads(context(), "https://x", "a.docx");
  EXPECT_EQ(r.error().rfind("创建下载目录失败: ", 0), 0u) << r.error();
  fs::remove(downloads());

  // A folder where the file should go cannot be written.
  fs::create_directories(downloads() / "a.docx");
  r = lumora::save_bytes_to_downloads(context(), "a.docx", "eA==");
  EXPECT_EQ(r.error().rfind("保存文件失败: ", 0), 0u) << r.error();
  fs::create_directories(recordings() / "r.webm");
  r = lumora::save_local_recording(context(), "r.webm", "eA==");
  EXPECT_EQ(r.error().rfind("保存录音失败: ", 0), 0u) << r.error();

  fs::remove_all(recordings());
  // A plain file at the recordings path makes that folder's creation fail.
  std::ofstream(recordings()) << "file in the way";
  r = lumora::save_local_recording(context(), "r.webm", "eA==");
  EXPECT_EQ(r.error().rfind("创建录音目录失败: ", 0), 0u) << r.error();

  ScopedEnv env;
  // With neither XDG_DATA_HOME nor HOME set, the app data folder cannot be resolved.
  env.unset("XDG_DATA_HOME");
  env.unset("HOME");
  r = lumora::save_local_recording(lumora::host_context_from_environment(), "r.webm", "eA==");
  EXPECT_EQ(r.error().rfind("获取应用数据目录失败: ", 0), 0u) << r.error();
}

TEST_F(FilesTest, CommandsRunThroughTheTable) {
  // invoke_now looks the command up by name and reads filename and base64Data from the JSON
  // arguments.
  auto r = lumora::invoke_now("save_local_recording", {{"filename", "a.webm"}, {"base64Data", "eA=="}}, context());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::exists(recordings() / "a.webm"));
  // The newline inside the data meets the same strict decoder, so the command is rejected.
  r = lumora::invoke_now("save_bytes_to_downloads", {{"filename", "a.txt"}, {"base64Data", "eA=\n="}}, context());
  ASSERT_FALSE(r.ok());
}

}  // namespace
