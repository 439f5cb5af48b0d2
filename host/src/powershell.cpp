/*
 * Builds the command line that runs a PowerShell script with no profile and no prompts, and runs
 * it as a child process. The script is passed as Base64 of its UTF-16LE text: the UTF-8 input is
 * decoded code point by code point, written as 16-bit little-endian units and encoded with
 * OpenSSL. Before the child starts, the program name is replaced with what private_program returns
 * for it. The runner polls the child and empties its pipes between polls. It returns either the
 * exit code and the raw output, or an error text built for the step that failed; the timed form
 * also stops the child once the limit has passed.
 */
#include "powershell.h"

#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/private_programs.h"
#include "platform/process.h"

namespace lumora {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(150);
// Returned as it stands on timeout and never passed through `fail`.
constexpr const char* kTimeoutMessage = "操作超时，已自动切换为内置极速解析";

// Next code point of UTF-8 text; a malformed sequence yields U+FFFD and
// consumes one byte.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0, min = 0;
  // Example: "é" is C3 A9; C3 gives len 2 and cp 0x03, then (0x03 << 6) | 0x29 is 0xE9.
  if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogate halves. Example: C0 80 decodes to
  // 0, which is below min 0x80, so it yields U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// Low byte first, as UTF-16LE requires.
void put_unit(std::string& out, uint16_t u) {
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>(u >> 8));
}

std::string base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes; the resize drops it. Example: 4 input bytes reserve 4*2+1 = 9, and n
  // is 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

enum class Step { start, wait, collect };

// Runs the script to its end, or until `limit_seconds` whole seconds have
// passed when a limit is given. `fail` builds the error text for a step.
template <class Fail>
PowerShellResult run(std::string_view script, std::optional<uint64_t> limit_seconds, Fail fail) {
  std::string error;
  auto command_line = powershell_command_line(script);
  // Only the program name is swapped; the arguments, including the encoded script, stay as built.
  command_line[0] = private_program(command_line[0]);
  auto child = ChildProcess::start(command_line, error);
  if (!child) return {std::nullopt, fail(Step::start, error)};
  const auto started = std::chrono::steady_clock::now();
  std::string read_error;  // a read failure while running shows once the process has ended
  for (;;) {
    const auto state = child->poll(error);
    if (state == ChildProcess::State::failed) return {std::nullopt, fail(Step::wait, error)};
    if (state == ChildProcess::State::exited) {
      // Output still in the pipes after the last drain is read here; this is skipped once a read
      // has already failed.
      if (read_error.empty() && !child->collect_rest(error)) read_error = error;
      if (!read_error.empty()) return {std::nullopt, fail(Step::collect, read_error)};
      CommandOutput out;
      out.exit_code = child->exit_code();
      out.stdout_bytes = std::move(child->stdout_bytes());
      out.stderr_bytes = std::move(child->stderr_bytes());
      return {std::move(out), {}};
    }
    if (limit_seconds) {
      // The elapsed time is truncated to whole seconds and checked only between drains of up to
      // kPollInterval each. So a limit of 2 stops the child once at least 2 s have passed.
      const auto whole = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
      if (static_cast<uint64_t>(whole.count()) >= *limit_seconds) {
        child->terminate();
        return {std::nullopt, kTimeoutMessage};
      }
    }
    // The pause between two questions doubles as the time the pipes are
    // emptied, so a chatty script never blocks on a full pipe.
    if (read_error.empty()) {
      if (!child->drain(kPollInterval, error)) read_error = error;
    } else {
      // After a read failure the pipes are no longer drained; the loop only waits for the process
      // to end.
      std::this_thread::sleep_for(kPollInterval);
    }
  }
}

}  // namespace

std::string quote_for_powershell(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    out.push_back(c);
    if (c == '\'') {
      out.push_back(c);
    } else if (c == '\xE2' && i + 2 < value.size() && value[i + 1] == '\x80' &&
               static_cast<unsigned char>(value[i + 2]) >= 0x98 && static_cast<unsigned char>(value[i + 2]) <= 0x9B) {
      // U+2018..U+201B, the typographic single quotes PowerShell also reads
      // as quote characters.
      out.append(value.substr(i + 1, 2));
      // Example: ’ (E2 80 99) becomes E2 80 99 E2 80 99. The lead byte was pushed above, these two
      // bytes complete it, and then the whole sequence is added again.
      out.append(value.substr(i, 3));
      i += 2;
    }
  }
  return out;
}

std::string encode_powershell_script(std::string_view script) {
  std::string utf16;
  utf16.reserve(script.size() * 2);
  for (size_t i = 0; i < script.size();) {
    const char32_t cp = next_code_point(script, i);
    // Example: U+1F600 gives v = 0xF600, so the pair is 0xD83D, 0xDE00.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      put_unit(utf16, static_cast<uint16_t>(0xD800 + (v >> 10)));
      put_unit(utf16, static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      put_unit(utf16, static_cast<uint16_t>(cp));
    }
  }
  return base64(utf16);
}

std::vector<std::string> powershell_command_line(std::string_view script) {
  return {"powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand",
          encode_powershell_script(script)};
}

PowerShellResult run_powershell(std::string_view script) {
  // One prefix for every step, and no limit, so the loop runs until the process ends or polling
  // fails.
  return run(script, std::nullopt, [](Step, const std::string& e) { return "执行系统命令失败: " + e; });
}

PowerShellResult run_powershell_timed(std::string_view script, uint64_t limit_seconds) {
  // Each step gets its own prefix; collect falls through to the read-failure text.
  return run(script, limit_seconds, [](Step step, const std::string& e) {
    switch (step) {
      case Step::start: return "启动系统命令失败: " + e;
      case Step::wait: return "等待命令失败: " + e;
      case Step::collect: break;
    }
    return "读取命令输出失败: " + e;
  });
}

}  // namespace lumora
