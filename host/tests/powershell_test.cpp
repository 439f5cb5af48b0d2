/*
 * Tests the layer between the commands and PowerShell. It covers quoting values for single-quoted
 * literals, encoding a script for -EncodedCommand, and the fixed command line. It also covers the
 * plain and timed runners, the script templates, and the program-type check. Runner tests drive
 * FakePowerShell outcomes with delays, large outputs and exit codes, and process_exists confirms
 * that a timed-out child is gone. Templates are compared as literal text, so any change to them
 * shows up here.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/dangerous_types.h"
#include "powershell.h"
#include "scripts.h"
#include "support/fake_powershell.h"

namespace {

using lumora::testing::FakeOutcome;
using lumora::testing::FakePowerShell;
using lumora::testing::NoPowerShell;
using Clock = std::chrono::steady_clock;

// Signal 0 only probes: EPERM means the process exists but belongs to someone else, so only ESRCH
// counts as gone; a zombie still answers, so false also means the child was reaped.
bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The ASCII quote and U+2018 through U+201B are doubled; nothing else changes, including
// neighbouring punctuation and a truncated UTF-8 sequence.
TEST(PowerShellQuoting, DoublesEveryKindOfSingleQuoteAndNothingElse) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain C:\\Users\\老师\\课件.pptx", "plain C:\\Users\\老师\\课件.pptx"},
      {"it's", "it''s"},
      {"'", "''"},
      {"''", "''''"},
      {"\u2018a\u2019b\u201Ac\u201Bd", "\u2018\u2018a\u2019\u2019b\u201A\u201Ac\u201B\u201Bd"},
      // double quotes, backticks, dollars and line breaks mean nothing inside single quotes
      {"\"$(x)`n\r\n;", "\"$(x)`n\r\n;"},
      // neighbours of the quote characters stay single
      {"\u2017\u201C\u201D\u2032", "\u2017\u201C\u201D\u2032"},
      // a broken UTF-8 tail is kept as it is
      {"a\xE2\x80", "a\xE2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(lumora::quote_for_powershell(c.in), c.out) << c.in;
}

// Expected outputs are fixed base64 strings; the emoji case checks that a code point above U+FFFF
// becomes a surrogate pair, and an empty script encodes to an empty string.
TEST(PowerShellEncoding, IsBase64OfUtf16LittleEndianWithSurrogatePairs) {
  EXPECT_EQ(lumora::encode_powershell_script("Write-Output 'hi'"), "VwByAGkAdABlAC0ATwB1AHQAcAB1AHQAIAAnAGgAaQAnAA==");
  EXPECT_EQ(lumora::encode_powershell_script("中文\U0001F600"), "LU6HZT3YAN4=");
  EXPECT_EQ(lumora::encode_powershell_script("a"), "YQA=");
  EXPECT_EQ(lumora::encode_powershell_script(""), "");
  // invalid UTF-8 becomes U+FFFD (FD FF), one per maximal invalid subpart
  EXPECT_EQ(lumora::encode_powershell_script("\xFF"), "/f8=");
}

// The encoded script is the last argument, after fixed flags that skip profiles, forbid prompts
// and bypass the execution policy.
TEST(PowerShellCommandLine, IsTheFixedArgumentsThenTheEncodedScript) {
  const auto line = lumora::powershell_command_line("exit 3");
  EXPECT_EQ(line, (std::vector<std::string>{"powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                            "-EncodedCommand", lumora::encode_powershell_script("exit 3")}));
}

// Output bytes come back untouched, including a NUL and an invalid byte, and a nonzero exit is
// data rather than an error, in both the plain and the timed runner.
TEST(PowerShellRunner, PassesTheScriptAndReturnsANonZeroExitAsOutput) {
  FakePowerShell ps;
  // The length argument keeps the embedded NUL, where a plain literal would stop.
  ps.set_default(FakeOutcome().exit(7).out(std::string("out\0\xFF", 5)).err("错误\r\n"));
  const std::string script = "Write-Output 'it''s \"ok\"'\n# 中文 \U0001F600\n";
  for (bool timed : {false, true}) {
    auto r =
        timed ? lumora::run_powershell_timed(ps.runner(), script, 30) : lumora::run_powershell(ps.runner(), script);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 7u);
    EXPECT_EQ(r->stdout_bytes, std::string("out\0\xFF", 5));
    EXPECT_EQ(r->stderr_bytes, "错误\r\n");
  }
  ASSERT_EQ(ps.calls(), 2u);
  EXPECT_EQ(ps.scripts(), (std::vector<std::string>{script, script}));
  // The first call's arguments lack the program name and end with the encoded script, matching
  // powershell_command_line after its first element.
  const auto args = ps.arguments();
  EXPECT_EQ(args[0], (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                               "-EncodedCommand", lumora::encode_powershell_script(script)}));
}

TEST(PowerShellRunner, TimedFormStopsALongScriptAtTheLimit) {
  FakePowerShell ps;
  ps.set_default(FakeOutcome().out("started\n").delay(10));
  const auto t0 = Clock::now();
  auto r = lumora::run_powershell_timed(ps.runner(), "Start-Sleep 10", 2);
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "操作超时，已自动切换为内置极速解析");
  EXPECT_GE(took, 2.0);
  EXPECT_LE(took, 2.3);
  // Exactly one child was started, and it must be gone, not merely stopped.
  const auto pids = ps.pids();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_FALSE(process_exists(pids[0])) << "the stopped powershell still exists";
}

TEST(PowerShellRunner, TimedFormReturnsAScriptThatEndsJustBeforeTheLimit) {
  FakePowerShell ps;
  // Runs through many polls and ends before its limit; the margin is wide
  // because starting the fake on a busy machine can itself take a second.
  ps.set_default(FakeOutcome().out("done\n").delay(3.0));
  auto r = lumora::run_powershell_timed(ps.runner(), "Start-Sleep -Seconds 3", 5);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_bytes, "done\n");
}

// The two runners word a start failure differently, the timed one as a failure to start and the
// plain one as a failure to execute, each followed by the system error text.
TEST(PowerShellRunner, MissingPowerShellNamesTheFailedStep) {
  NoPowerShell none;
  auto timed = lumora::run_powershell_timed(none.runner(), "exit 0", 5);
  ASSERT_FALSE(timed.ok());
  EXPECT_EQ(timed.error(), "启动系统命令失败: No such file or directory");
  auto plain = lumora::run_powershell(none.runner(), "exit 0");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), "执行系统命令失败: No such file or directory");
}

// Several megabytes on both stdout and stderr must come back whole within ten seconds, which would
// not happen if the runner drained one pipe while the child blocked writing the other.
TEST(PowerShellRunner, SeveralMegabytesOnBothOutputsDoNotStall) {
  FakePowerShell ps;
  std::string big(6 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = '\n';
  std::string big_err(3 << 20, 'e');
  ps.set_default(FakeOutcome().out(big).err(big_err));
  const auto t0 = Clock::now();
  auto r = lumora::run_powershell_timed(ps.runner(), "Write-Output (x * 6MB)", 20);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 10.0);
  EXPECT_EQ(r->stdout_bytes, big);
  EXPECT_EQ(r->stderr_bytes, big_err);
  auto plain = lumora::run_powershell(ps.runner(), "Write-Output (x * 6MB)");
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->stdout_bytes.size(), big.size());
}

// Four runs on four threads, with outcomes set for indexes 1 to 4, must return four distinct exit
// codes; sorting removes any dependence on which thread got which.
TEST(PowerShellRunner, ConcurrentRunsAreIndependent) {
  FakePowerShell ps;
  for (int i = 1; i <= 4; ++i) ps.set_outcome(i, FakeOutcome().exit(static_cast<uint32_t>(i)).delay(0.3));
  std::vector<std::thread> threads;
  std::vector<uint32_t> codes(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      auto r = lumora::run_powershell_timed(ps.runner(), "exit", 10);
      codes[i] = r.ok() ? r->exit_code : 99;
    });
  for (auto& t : threads) t.join();
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<uint32_t>{1, 2, 3, 4}));
}

// Templates are compared character for character: download sets quiet progress and TLS 1.2,
// download-and-open leaves out Start-Process for a program type, and export tries each COM program
// in turn until one opens the file.
TEST(Scripts, TextIsExactlyTheTemplates) {
  EXPECT_EQ(lumora::download_script("https://x/a'b.pptx", "/c/it\u2019s.pptx"),
            "$ProgressPreference = 'SilentlyContinue'; [Net.ServicePointManager]::SecurityProtocol = "
            "[Net.SecurityProtocolType]::Tls12; Invoke-WebRequest -UseBasicParsing -Uri 'https://x/a''b.pptx' "
            "-OutFile '/c/it\u2019\u2019s.pptx'");
  EXPECT_EQ(lumora::open_script("C:\\a b\\x'.pptx"), "Start-Process -FilePath 'C:\\a b\\x''.pptx'");
  EXPECT_EQ(lumora::download_and_open_script("http://h/f", "/d/课件.pptx"),
            "Invoke-WebRequest -Uri 'http://h/f' -OutFile '/d/课件.pptx'\nStart-Process -FilePath '/d/课件.pptx'");
  EXPECT_EQ(lumora::download_and_open_script("http://h/f", "/d/setup.EXE"),
            "Invoke-WebRequest -Uri 'http://h/f' -OutFile '/d/setup.EXE'");
  EXPECT_EQ(lumora::export_slides_script("/p/a'.pptx", "/p/slides"),
            "\n$ErrorActionPreference = 'SilentlyContinue'\n"
            "$pptFile = '/p/a''.pptx'\n"
            "$outDir = '/p/slides'\n"
            "foreach ($prog in @('PowerPoint.Application', 'KWPP.Application')) {\n"
            "    try {\n"
            "        $app = New-Object -ComObject $prog\n"
            "        if ($app) {\n"
            "            try { $app.DisplayAlerts = 0 } catch {}\n"
            "            $pres = $app.Presentations.Open($pptFile, $true, $false, $false)\n"
            "            if ($pres) {\n"
            "                $pres.Export($outDir, 'PNG', 1280, 720)\n"
            "                $pres.Close()\n"
            "                $app.Quit()\n"
            "                [System.Runtime.Interopservices.Marshal]::ReleaseComObject($pres) | Out-Null\n"
            "                [System.Runtime.Interopservices.Marshal]::ReleaseComObject($app) | Out-Null\n"
            "                break\n"
            "            }\n"
            "            try { $app.Quit() } catch {}\n"
            "        }\n"
            "    } catch {}\n"
            "}\n");
  // The detection script is checked only by its shape: a leading newline, thirteen line breaks,
  // the GetActiveObject line, and the final output of $path.
  const std::string detect = lumora::detect_script();
  EXPECT_EQ(detect.front(), '\n');
  EXPECT_EQ(std::count(detect.begin(), detect.end(), '\n'), 13);
  EXPECT_NE(detect.find("\n        $app = [Runtime.InteropServices.Marshal]::GetActiveObject($prog)\n"),
            std::string::npos);
  EXPECT_TRUE(detect.ends_with("}\nWrite-Output $path\n"));
}

// Matching ignores case, takes the extension only from the last component and ignores trailing
// dots and spaces; "exe" alone, ".exee", and an extension on a directory part do not count.
TEST(DangerousTypes, ProgramsScriptsAndShortcutsButNotDocuments) {
  for (const char* p : {"a.exe", "C:\\x\\SETUP.EXE", "dir/run.bat", "x.ps1", "evil.exe.", "evil.exe . .", "a.lnk",
                        "b.msi", "c.vbs", "d.js", "launch.desktop", "i.sh", "j.jar", "k.scr", "l.hta", "m.url"})
    EXPECT_TRUE(lumora::is_dangerous_file_type(p)) << p;
  for (const char* p : {"课件.pptx", "paper.docx", "a.pdf", "rec.webm", "noext", "exe", "dir.exe/file.txt",
                        "a.exe\\b.png", "", "a.png", "scores.xlsx", "x.exee"})
    EXPECT_FALSE(lumora::is_dangerous_file_type(p)) << p;
}

}  // namespace
