/*
 * Checks local_file_name, which reduces a caller-supplied name to one final component and uses the
 * fallback when nothing usable remains. It applies Windows naming rules only when its third
 * argument is true.
 */
#include <gtest/gtest.h>

#include <string>

#include "local_name.h"

using lumora::local_file_name;

namespace {

struct NameCase {
  std::string filename;
  std::string expected;
};

// Both slash kinds split components, and empty and "." components are skipped. A last remaining
// "..", or nothing at all, gives the fallback, so "a/.." does not resolve to "a".
TEST(LocalFileName, KeepsOnlyTheFinalComponent) {
  const NameCase cases[] = {
      {"课件.pptx", "课件.pptx"},
      {"a/b/c.pptx", "c.pptx"},
      {"a\\b\\c.pptx", "c.pptx"},
      {"a/b\\c.pptx", "c.pptx"},
      {"/etc/passwd", "passwd"},
      {"C:\\Windows\\evil.pptx", "evil.pptx"},
      {"../../x.pptx", "x.pptx"},
      {"..\\..\\x.pptx", "x.pptx"},
      {"dir/", "dir"},
      {"dir/.", "dir"},
      {"it's ‘ok’.pptx", "it's ‘ok’.pptx"},
      {"...", "..."},
      {"a..", "a.."},
      {"", "presentation.pptx"},
      {".", "presentation.pptx"},
      {"..", "presentation.pptx"},
      {"/", "presentation.pptx"},
      {"\\", "presentation.pptx"},
      {"a/..", "presentation.pptx"},
      {"a\\..", "presentation.pptx"},
      {"a/../", "presentation.pptx"},
      {"./", "presentation.pptx"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(local_file_name(c.filename, "presentation.pptx", false), c.expected) << c.filename;
}

TEST(LocalFileName, NeutralisesNulOnEveryPlatform) {
  // The NUL byte becomes an underscore under both rule sets.
  for (bool windows : {false, true})
    EXPECT_EQ(local_file_name(std::string("evil.exe\0.pptx", 14), "paper.docx", windows), "evil.exe_.pptx");
}

// Device names open a device only on Windows; elsewhere they are ordinary names.
TEST(LocalFileName, RenamesDeviceNamesOnlyUnderWindowsRules) {
  struct DeviceCase {
    std::string filename, windows, elsewhere;
  };
  // A reserved stem matches case-insensitively before the first dot, even with a space before the
  // dot; longer names such as console or COM10 are left alone.
  const DeviceCase cases[] = {
      {"CON", "_CON", "CON"},
      {"con.docx", "_con.docx", "con.docx"},
      {"con.webm", "_con.webm", "con.webm"},
      {"Nul.tar.gz", "_Nul.tar.gz", "Nul.tar.gz"},
      {"x/COM1.txt", "_COM1.txt", "COM1.txt"},
      {"lpt9", "_lpt9", "lpt9"},
      {"AUX .txt", "_AUX .txt", "AUX .txt"},
      {"console.docx", "console.docx", "console.docx"},
      {"COM10.txt", "COM10.txt", "COM10.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_file_name(c.filename, "paper.docx", true), c.windows) << c.filename;
    EXPECT_EQ(local_file_name(c.filename, "paper.docx", false), c.elsewhere) << c.filename;
  }
}

TEST(LocalFileName, WindowsRulesAlsoStopDrivesStreamsAndTrailingDots) {
  // Under Windows rules a colon becomes an underscore and each trailing dot or space is replaced,
  // so ".. " gives three underscores rather than the fallback.
  const NameCase cases[] = {
      {"C:evil.exe", "C_evil.exe"}, {"a.docx:stream", "a.docx_stream"}, {"name. . ", "name____"}, {".. ", "___"},
      {"paper.docx", "paper.docx"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_file_name(c.filename, "paper.docx", true), c.expected) << c.filename;
}

}  // namespace
