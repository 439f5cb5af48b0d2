// The automation stand-in, driven the way the host drives it: scripts from
// the host's own template functions, run through the host's runner.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "actions.h"
#include "powershell.h"
#include "script_forms.h"
#include "scripts.h"

namespace fs = std::filesystem;
using lumora::automation::ScriptKind;

namespace {

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Splits on NUL terminators. Bytes after the last NUL are dropped, so a log whose every entry ends
// in NUL gives exactly one string per entry.
std::vector<std::string> split_nul(const std::string& raw) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i)
    if (raw[i] == '\0') {
      out.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// Random UTF-8 text that leans on everything quoting must survive.
std::string random_value(std::mt19937& rng, bool file_name_safe) {
  // Pieces chosen to test quoting and encoding: every single-quote form, doubled quotes,
  // PowerShell's other special characters, line breaks, CJK text, characters outside the BMP
  // (encoded as surrogate pairs), and a no-break space.
  static const std::vector<std::string> pieces = {
      "'",  "''",   "\u2018", "\u2019", "\u201A", "\u201B",     "\"",         "`",          "$", "$(calc)",
      "\n", "\r\n", "\t",     " ",      "课件",   "植物的生长", "\U0001F600", "\U00020BB7", "a", "Z",
      "0",  ";",    "|",      "&",      "\\",     "%20",        "#",          "\u00A0"};
  // Between 0 and 12 pieces per value, so the empty string is among the cases.
  std::uniform_int_distribution<size_t> len(0, 12), pick(0, pieces.size() - 1);
  std::string v;
  for (size_t n = len(rng); n > 0; --n) v += pieces[pick(rng)];
  // Empty, "." and ".." cannot be used as file names, so they get a leading "x".
  if (file_name_safe && (v.empty() || v == "." || v == "..")) v = "x" + v;
  return v;
}

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    std::string templ = (fs::temp_directory_path() / "lumora-automation-XXXXXX").string();
    // mkdtemp fills in the XXXXXX part, which is why the string is edited in place.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    log_ = dir_ / "xdg-open.log";
    use_path(std::string(LUMORA_AUTOMATION_DIR) + ":" + LUMORA_AUTOMATION_TEST_DIR + "/fake-bin:" + old_path_);
    ::setenv("LUMORA_FAKE_XDG_OPEN_LOG", log_.c_str(), 1);
    ::unsetenv("LUMORA_FAKE_XDG_OPEN_EXIT");
    // Whether XDG_CACHE_HOME was set is remembered separately from its value, so TearDown can
    // unset it instead of setting it to empty.
    old_cache_ = ::getenv("XDG_CACHE_HOME") ? std::optional<std::string>(::getenv("XDG_CACHE_HOME")) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("LUMORA_FAKE_XDG_OPEN_LOG");
    ::unsetenv("LUMORA_FAKE_XDG_OPEN_EXIT");
    if (old_cache_) ::setenv("XDG_CACHE_HOME", old_cache_->c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  void use_path(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

  // A runner failure is recorded as a test failure, and exit code 99 is returned so the assertions
  // that follow still have an output to check.
  lumora::CommandOutput run(const std::string& script) {
    auto r = lumora::run_powershell(runner_, script);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : lumora::CommandOutput{99, "", r.error()};
  }
  std::vector<std::string> opened() const { return split_nul(read_file(log_)); }

  const lumora::ProcessRunner runner_{LUMORA_AUTOMATION_DIR};
  std::string old_path_;
  std::optional<std::string> old_cache_;
  fs::path dir_;
  fs::path log_;
};

// Property test: for 400 random value pairs, each form must survive host quoting, encoding,
// decoding and recognition with its values unchanged.
TEST(ScriptForms, EveryFormAndEveryValueSurvivesQuotingEncodingAndDecoding) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 400; ++round) {
    // `b` ends in .pptx so the download-and-open form takes its two-line shape.
    const std::string a = random_value(rng, false), b = random_value(rng, false) + ".pptx";
    struct Case {
      std::string script;
      ScriptKind kind;
      std::vector<std::string> values;
    };
    // export_slides takes its values in the order (b, a), so a swap in slot order would show up as
    // wrong values.
    const std::vector<Case> cases = {
        {lumora::download_script(a, b), ScriptKind::download, {a, b}},
        {lumora::export_slides_script(b, a), ScriptKind::export_slides, {b, a}},
        {lumora::open_script(a), ScriptKind::open, {a}},
        {lumora::download_and_open_script(a, b), ScriptKind::download_and_open, {a, b}},
        {lumora::download_and_open_script(a, b + ".exe"), ScriptKind::download_only, {a, b + ".exe"}},
    };
    for (const auto& c : cases) {
      // Decoding must give the script back byte for byte before recognition is tried.
      const auto decoded = lumora::automation::decode_encoded_command(lumora::encode_powershell_script(c.script));
      ASSERT_TRUE(decoded);
      ASSERT_EQ(*decoded, c.script);
      const auto form = lumora::automation::recognise_script(*decoded);
      ASSERT_TRUE(form) << c.script;
      EXPECT_EQ(form->kind, c.kind) << c.script;
      EXPECT_EQ(form->values, c.values) << c.script;
    }
  }
  // The detect form has no slots, so only its kind is checked.
  const auto detect = lumora::automation::recognise_script(lumora::detect_script());
  ASSERT_TRUE(detect);
  EXPECT_EQ(detect->kind, ScriptKind::detect);
}

TEST(ScriptForms, ValuesThatTryToEndTheirQuotesStayValues) {
  // Each value tries to close its quote with an apostrophe, a curly quote, a line break or a run
  // of quotes. Doubling keeps every one of them inside the value.
  for (const std::string evil : {"x'; Remove-Item -Recurse C:\\ ; '", "x\u2019; calc; \u2018",
                                 "'\nStart-Process calc\n'", "'' -OutFile 'C:\\evil.exe", "\u201B\u201B\u201B'"}) {
    const auto form = lumora::automation::recognise_script(lumora::download_script(evil, evil + ".pptx"));
    ASSERT_TRUE(form) << evil;
    EXPECT_EQ(form->values, (std::vector<std::string>{evil, evil + ".pptx"}));
  }
  // Hand-written quoting the host never produces is not taken for a host script.
  EXPECT_FALSE(lumora::automation::recognise_script("Start-Process -FilePath 'a' ; calc ; 'b'"));
  EXPECT_FALSE(lumora::automation::recognise_script("Start-Process -FilePath 'a\u2019'"));
  // A trailing newline alone is enough for a script not to be taken as the host's.
  EXPECT_FALSE(lumora::automation::recognise_script(lumora::open_script("a") + "\n"));
}

// "YQA" has a bad length, "YQ==A" and "Y=QA" misplace '=', "YQ A=" has a space, and "YQ-_" uses
// the URL-safe alphabet.
TEST(ScriptForms, EncodedCommandMustBeCanonicalBase64OfUtf16) {
  EXPECT_EQ(lumora::automation::decode_encoded_command("LU6HZT3YAN4="), "中文\U0001F600");
  EXPECT_EQ(lumora::automation::decode_encoded_command(""), "");
  for (const char* bad : {"YQA", "YQ==A", "Y=QA", "YQ A=", "YQ-_", "YQ=="})  // last: odd byte count
    EXPECT_FALSE(lumora::automation::decode_encoded_command(bad)) << bad;
}

// The log must list the twelve paths in the order they were opened, byte for byte.
TEST_F(StandIn, OpenHandsTheExactPathToXdgOpen) {
  std::mt19937 rng(7);
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    std::string name = random_value(rng, true);
    // A '/' in a value would point into a subdirectory that does not exist.
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path file = dir_ / (name + ".pptx");
    write_file(file, "x");
    const auto out = run(lumora::open_script(file.string()));
    EXPECT_EQ(out.exit_code, 0u) << out.stderr_bytes;
    expected.push_back(file.string());
  }
  EXPECT_EQ(opened(), expected);
}

TEST_F(StandIn, OpenFailsForAMissingFileADangerousTypeOrNoProgram) {
  auto out = run(lumora::open_script((dir_ / "gone.pptx").string()));
  EXPECT_EQ(out.exit_code, 1u);
  EXPECT_NE(out.stderr_bytes.find("gone.pptx"), std::string::npos);

  // The files exist, so the refusals can come only from their types.
  write_file(dir_ / "setup.exe", "MZ");
  write_file(dir_ / "run.sh", "#!/bin/sh\n");
  for (const char* name : {"setup.exe", "run.sh"}) {
    out = run(lumora::open_script((dir_ / name).string()));
    EXPECT_EQ(out.exit_code, 1u) << name;
  }
  // Nothing refused may reach xdg-open.
  EXPECT_TRUE(opened().empty()) << "a dangerous file was handed to xdg-open";

  write_file(dir_ / "a.pptx", "x");
  ::setenv("LUMORA_FAKE_XDG_OPEN_EXIT", "3", 1);
  out = run(lumora::open_script((dir_ / "a.pptx").string()));
  EXPECT_EQ(out.exit_code, 1u);
  EXPECT_FALSE(out.stderr_bytes.empty());
}

TEST_F(StandIn, UnknownScriptEndsWithExitOneAndNamesIt) {
  // The leading newline checks that the error message skips blank lines and names the first line
  // with text.
  const auto out = run("\nGet-Process | Stop-Process\n");
  EXPECT_EQ(out.exit_code, 1u);
  EXPECT_NE(out.stderr_bytes.find("Get-Process | Stop-Process"), std::string::npos) << out.stderr_bytes;
}

// Adds a local HTTP server for the routes the download tests need; SetUp returns only once the
// server is listening.
class Downloads : public StandIn {
 protected:
  void SetUp() override {
    StandIn::SetUp();
    body_ = std::string(300000, '\0');
    // A patterned body, byte i being (i * 131) % 251, so byte 2 is 262 % 251 = 11, lets a
    // reordered or truncated copy show as a mismatch.
    for (size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>((i * 131) % 251);
    server_.Get("/deck.pptx", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/octet-stream");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/deck.pptx"); });
    // Redirect to a file: URL, which the download must refuse to follow.
    server_.Get("/to-file",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    // Half a file, then silence until the client gives up.
    server_.Get("/stalls", [](const httplib::Request&, httplib::Response& res) {
      // The first call sends 100000 bytes; after that each call waits 50 ms and sends nothing for
      // as long as the client is connected.
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          const std::string half(100000, 'x');
          return sink.write(half.data(), half.size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return sink.is_writable();
      });
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such file\n", "text/plain");
    });
    // Binding to any free port before the thread starts means url() knows the port before the
    // first request.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The server is stopped before join, since listen does not return until then.
  void TearDown() override {
    server_.stop();
    thread_.join();
    StandIn::TearDown();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // No temporary download files left behind in `dir`.
  void expect_only(const std::vector<std::string>& names) {
    std::vector<std::string> present;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path() != log_) present.push_back(e.path().filename().string());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, names);
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string body_;
};

TEST_F(Downloads, DownloadScriptFetchesFollowsRedirectsAndReportsErrorStatus) {
  // An apostrophe and CJK text in the target path go through quoting and the file system together.
  const fs::path target = dir_ / "老师's 课件.pptx";
  auto out = run(lumora::download_script(url("/deck.pptx"), target.string()));
  EXPECT_EQ(out.exit_code, 0u) << out.stderr_bytes;
  EXPECT_EQ(read_file(target), body_);

  fs::remove(target);
  out = run(lumora::download_script(url("/moved"), target.string()));
  EXPECT_EQ(out.exit_code, 0u) << out.stderr_bytes;
  EXPECT_EQ(read_file(target), body_);

  // An error status leaves the earlier file untouched and says why on one line.
  out = run(lumora::download_script(url("/missing"), target.string()));
  EXPECT_EQ(out.exit_code, 1u);
  EXPECT_NE(out.stderr_bytes.find("(404) Not Found"), std::string::npos) << out.stderr_bytes;
  // The whole error must fit on one line of standard error.
  EXPECT_EQ(std::count(out.stderr_bytes.begin(), out.stderr_bytes.end(), '\n'), 1);
  EXPECT_EQ(read_file(target), body_);

  // A redirect to a local file is not followed.
  out = run(lumora::download_script(url("/to-file"), (dir_ / "p.pptx").string()));
  EXPECT_EQ(out.exit_code, 1u);

  // A URL this test expects to fail; the only check is that a message appears.
  out = run(lumora::download_script("http://127.0.0.1:1/x.pptx", (dir_ / "q.pptx").string()));
  EXPECT_EQ(out.exit_code, 1u);
  EXPECT_FALSE(out.stderr_bytes.empty());
  // Only the successful target remains, so none of the failed downloads left a file behind.
  expect_only({"老师's 课件.pptx"});
}

TEST_F(Downloads, ADownloadStoppedAtItsTimeLimitLeavesNoTemporaryFile) {
  auto r =
      lumora::run_powershell_timed(runner_, lumora::download_script(url("/stalls"), (dir_ / "slow.pptx").string()), 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "操作超时，已自动切换为内置极速解析");
  // Stopping the process must not leave the temporary download file behind.
  expect_only({});
}

TEST_F(Downloads, DownloadAndOpenOpensOnlySafeTypes) {
  const fs::path deck = dir_ / "it\u2019s.pptx";
  auto out = run(lumora::download_and_open_script(url("/deck.pptx"), deck.string()));
  EXPECT_EQ(out.exit_code, 0u) << out.stderr_bytes;
  EXPECT_EQ(read_file(deck), body_);
  EXPECT_EQ(opened(), std::vector<std::string>{deck.string()});

  // Upper-case .EXE checks that the type test ignores case: the file is downloaded but never
  // opened.
  const fs::path program = dir_ / "tool.EXE";
  out = run(lumora::download_and_open_script(url("/deck.pptx"), program.string()));
  EXPECT_EQ(out.exit_code, 0u) << out.stderr_bytes;
  EXPECT_EQ(read_file(program), body_);
  EXPECT_EQ(opened(), std::vector<std::string>{deck.string()}) << "the program was opened";

  // A failed download ends before the open step, so the log keeps its single entry.
  out = run(lumora::download_and_open_script(url("/missing"), (dir_ / "m.docx").string()));
  EXPECT_EQ(out.exit_code, 1u);
  EXPECT_EQ(opened().size(), 1u);
  expect_only({"it\u2019s.pptx", "tool.EXE"});
}

TEST_F(StandIn, ExportWithoutAnOfficeSuiteEndsAtOnceWithNoImages) {
  use_path(std::string(LUMORA_AUTOMATION_DIR));  // no soffice anywhere
  const fs::path slides = dir_ / "slides";
  fs::create_directories(slides);
  fs::copy_file(fs::path(LUMORA_AUTOMATION_TEST_DIR) / "fixtures/deck3.pptx", dir_ / "deck3.pptx");
  const auto t0 = std::chrono::steady_clock::now();
  const auto out = run(lumora::export_slides_script((dir_ / "deck3.pptx").string(), slides.string()));
  // Under two seconds, because without an office suite the export must end at once instead of
  // waiting.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
  EXPECT_EQ(out.exit_code, 0u);
  EXPECT_TRUE(fs::is_empty(slides));
}

// Slide files in `slides`, each checked to be a 1280x720 PNG.
std::vector<std::string> exported_pngs(const fs::path& slides) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(slides)) {
    names.push_back(e.path().filename().string());
    const std::string png = read_file(e.path());
    EXPECT_GE(png.size(), 24u);
    if (png.size() < 24) continue;
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
    auto be32 = [&](size_t at) {
      return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
             (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 1280u) << e.path();
    EXPECT_EQ(be32(20), 720u) << e.path();
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(StandIn, ExportWithLibreOfficeWritesOne1280x720PngPerSlide) {
  const fs::path fixture = fs::path(LUMORA_AUTOMATION_TEST_DIR) / "fixtures/deck3.pptx";
  // Quotes and CJK text in the deck's name must reach LibreOffice unchanged.
  const fs::path deck = dir_ / "课件 'A'.pptx";
  fs::copy_file(fixture, deck);
  const std::vector<std::string> expected = {"Slide1.PNG", "Slide2.PNG", "Slide3.PNG"};
  // The first export starts from an empty profile and keeps it as the
  // template; the second starts from a copy of that template.
  for (const char* folder : {"slides", "slides-again"}) {
    const fs::path slides = dir_ / folder;
    fs::create_directories(slides);
    const auto out = run(lumora::export_slides_script(deck.string(), slides.string()));
    EXPECT_EQ(out.exit_code, 0u) << out.stderr_bytes;
    EXPECT_EQ(exported_pngs(slides), expected) << folder << ": " << out.stderr_bytes;
    // The profile is kept under the XDG_CACHE_HOME that SetUp set.
    EXPECT_TRUE(fs::is_directory(dir_ / "cache/lumora-automation/libreoffice-profile/user"));
  }
  // The export must leave the source presentation unchanged.
  EXPECT_EQ(read_file(deck), read_file(fixture)) << "the presentation was changed";
}

// A process that looks like LibreOffice Impress holding `file`.
pid_t start_dummy(const std::string& argv0, const std::vector<std::string>& args) {
  std::string command = "exec -a '" + argv0 + "' /bin/bash -c 'sleep 60; :'";
  for (const auto& a : args) command += " '" + a + "'";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Reaps the child after killing it so no zombie is left.
void stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST_F(StandIn, DetectFindsThePresentationARunningImpressHolds) {
  const fs::path deck = dir_ / "第一课 植物.pptx";
  write_file(deck, "x");
  const pid_t dummy = start_dummy("/usr/lib/libreoffice/program/soffice.bin", {"dummy", "--impress", deck.string()});
  // the dummy's command line is in place once bash has exec'd
  for (int i = 0; i < 100; ++i) {
    if (read_file("/proc/" + std::to_string(dummy) + "/cmdline").find(".pptx") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto out = run(lumora::detect_script());
  stop(dummy);
  EXPECT_EQ(out.exit_code, 0u);
  EXPECT_EQ(out.stdout_bytes, deck.string() + "\n");
}

// Builds a fake /proc tree under the test directory, so detection can be tested with made-up
// processes, start times, working directories and open files.
class FakeProc : public StandIn {
 protected:
  void add(int pid, const std::vector<std::string>& argv, unsigned long long start, const fs::path& cwd = "/") {
    const fs::path p = dir_ / "proc" / std::to_string(pid);
    fs::create_directories(p);
    std::string cmdline;
    for (const auto& a : argv) cmdline += a + '\0';
    write_file(p / "cmdline", cmdline);
    // The start time is the 22nd stat field. The command name "(a b)" contains a space, as a real
    // one may, so fields have to be counted after the closing parenthesis.
    write_file(p / "stat", std::to_string(pid) + " (a b) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
                               std::to_string(start) + " 0 0");
    // A relative path on a process's command line is resolved against this cwd link.
    fs::create_directory_symlink(cwd, p / "cwd");
  }
  std::string detect() { return lumora::automation::find_open_presentation((dir_ / "proc").string()); }
};

// Process 10 is bash and is ignored, so WPS's 11 is chosen. LibreOffice's 12 then wins even though
// it started earlier, and its file URL is percent-decoded.
TEST_F(FakeProc, LibreOfficeWinsOverWpsAndTheNewestWindowWins) {
  fs::create_directories(dir_ / "proc");
  EXPECT_EQ(detect(), "");
  add(10, {"/usr/bin/bash", "/home/t/a.pptx"}, 50);
  add(11, {"/opt/kingsoft/wps-office/office6/wpp", "/home/t/wps.pptx"}, 60);
  EXPECT_EQ(detect(), "/home/t/wps.pptx");
  add(12, {"/usr/lib/libreoffice/program/soffice.bin", "--impress", "file:///home/t/%E8%AF%BE%20a.PPTX"}, 40);
  EXPECT_EQ(detect(), "/home/t/课 a.PPTX");
  // The newer LibreOffice process, started at 70, wins, and its relative path is joined to its
  // cwd.
  add(13, {"soffice.bin", "--impress", "rel/b.pptx"}, 70, "/home/t");
  EXPECT_EQ(detect(), "/home/t/rel/b.pptx");
  // conversions and documents of other kinds are not presentations on screen
  add(14, {"soffice.bin", "--headless", "--convert-to", "pdf", "/tmp/c.pptx"}, 90);
  add(15, {"soffice.bin", "--writer", "/tmp/d.docx"}, 95);
  EXPECT_EQ(detect(), "/home/t/rel/b.pptx");
}

// Files held open under fd/ decide over the command line. Among the open presentations, the one
// whose LibreOffice lock file was written last wins; the .docx is ignored.
TEST_F(FakeProc, ADocumentHeldOpenBeatsTheCommandLineAndTheLastOpenedWins) {
  const fs::path docs = dir_ / "docs";
  fs::create_directories(docs);
  for (const char* n : {"start.pptx", "first.pptx", "second.pptx", "notes.docx"}) write_file(docs / n, "x");
  add(20, {"/usr/lib/libreoffice/program/soffice.bin", (docs / "start.pptx").string()}, 10);
  const fs::path fd = dir_ / "proc/20/fd";
  fs::create_directories(fd);
  EXPECT_EQ(detect(), (docs / "start.pptx").string());
  // opened later through the running instance: only the open files tell
  fs::create_symlink(docs / "first.pptx", fd / "30");
  fs::create_symlink(docs / "notes.docx", fd / "31");
  // second.pptx has a lower fd number than first.pptx, so the choice cannot come from fd order.
  fs::create_symlink(docs / "second.pptx", fd / "25");
  write_file(docs / ".~lock.first.pptx#", "u");
  write_file(docs / ".~lock.second.pptx#", "u");
  const auto now = fs::file_time_type::clock::now();
  // Lock-file times make second.pptx the last one opened.
  fs::last_write_time(docs / ".~lock.first.pptx#", now - std::chrono::minutes(5));
  fs::last_write_time(docs / ".~lock.second.pptx#", now);
  EXPECT_EQ(detect(), (docs / "second.pptx").string());
}

}  // namespace
