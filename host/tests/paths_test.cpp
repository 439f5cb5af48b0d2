/*
 * Checks how the app data and downloads directories are resolved from HOME, the XDG variables and
 * user-dirs.dirs, and how a path becomes UTF-8 text. The fixture points HOME into a temporary
 * directory and clears the three XDG variables before each test. Every case therefore starts from
 * the fallback locations and sets only what it needs.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;
using lumora::testing::ScopedEnv;
using lumora::testing::TempDir;

namespace {

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", home().string());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOWNLOAD_DIR"}) env.unset(name);
  }
  fs::path home() const { return tmp.path() / "home"; }
  // Writes user-dirs.dirs into the given config directory, truncating any earlier file, so a test
  // can try several contents in turn.
  void write_user_dirs(const fs::path& config, const std::string& text) {
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << text;
  }
  TempDir tmp;
  ScopedEnv env;
};

TEST_F(PathsTest, AppDataFollowsXdgDataHomeElseHome) {
  auto r = lumora::app_data_dir();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, home() / ".local/share/com.norvane.lumora");

  env.set("XDG_DATA_HOME", (tmp.path() / "data").string());
  r = lumora::app_data_dir();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, tmp.path() / "data/com.norvane.lumora");

  // A relative XDG value is not a base directory; the default applies.
  env.set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(*lumora::app_data_dir(), home() / ".local/share/com.norvane.lumora");
}

TEST_F(PathsTest, AppDataWithoutHomeIsAnError) {
  env.unset("HOME");
  auto r = lumora::app_data_dir();
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  // XDG_DATA_HOME alone is enough.
  env.set("XDG_DATA_HOME", (tmp.path() / "d").string());
  EXPECT_TRUE(lumora::app_data_dir().ok());
}

TEST_F(PathsTest, DownloadsPrefersXdgThenUserDirsThenHomeDownloads) {
  EXPECT_EQ(*lumora::downloads_dir(), home() / "Downloads");

  // With no XDG_CONFIG_HOME, the file under HOME/.config is read, and $HOME at the start of the
  // quoted value is expanded.
  write_user_dirs(home() / ".config",
                  "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                  "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
  EXPECT_EQ(*lumora::downloads_dir(), home() / "下载");

  // Escaped quotes inside the value are unescaped; once XDG_CONFIG_HOME is set, that directory's
  // file wins over the one under HOME.
  write_user_dirs(tmp.path() / "cfg", "XDG_DOWNLOAD_DIR=\"/srv/dl \\\"x\\\"\"\n");
  env.set("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
  EXPECT_EQ(*lumora::downloads_dir(), fs::path("/srv/dl \"x\""));

  // The environment variable overrides both files.
  env.set("XDG_DOWNLOAD_DIR", (tmp.path() / "env-dl").string());
  EXPECT_EQ(*lumora::downloads_dir(), tmp.path() / "env-dl");
}

TEST_F(PathsTest, DisabledOrMalformedUserDirsFallBackToHomeDownloads) {
  // Each falls back: a value that is HOME itself or HOME plus a slash, a relative path, an
  // unquoted value, $HOME not followed by a slash, or a missing closing quote.
  for (const char* text :
       {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "XDG_DOWNLOAD_DIR=\"relative/dl\"\n",
        "XDG_DOWNLOAD_DIR=$HOME/x\n", "XDG_DOWNLOAD_DIR=\"$HOMEx/dl\"\n", "XDG_DOWNLOAD_DIR=\"$HOME/unclosed\n"}) {
    write_user_dirs(home() / ".config", text);
    EXPECT_EQ(*lumora::downloads_dir(), home() / "Downloads") << text;
  }
}

// Even with XDG_DOWNLOAD_DIR set, an unset or empty HOME gives the user-directory error, so HOME
// is required whatever the other sources hold.
TEST_F(PathsTest, DownloadsWithoutHomeIsTheUserDirError) {
  env.unset("HOME");
  env.set("XDG_DOWNLOAD_DIR", (tmp.path() / "dl").string());
  auto r = lumora::downloads_dir();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "获取用户目录失败");
  env.set("HOME", "");
  EXPECT_EQ(lumora::downloads_dir().error(), "获取用户目录失败");
}

// Nothing is cached: changing HOME between calls changes the result.
TEST_F(PathsTest, ResolvedAfreshOnEveryCall) {
  auto first = lumora::app_data_dir();
  env.set("HOME", (tmp.path() / "other").string());
  auto second = lumora::app_data_dir();
  EXPECT_NE(*first, *second);
}

// Each invalid byte, 0xFF and 0xFE here, becomes its own U+FFFD in the text.
TEST(PathToText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(lumora::path_to_text(fs::path("/tmp/课件.pptx")), "/tmp/课件.pptx");
  EXPECT_EQ(lumora::path_to_text(fs::path("/tmp/a\xff\xfe.pptx")), "/tmp/a\xEF\xBF\xBD\xEF\xBF\xBD.pptx");
}

}  // namespace
