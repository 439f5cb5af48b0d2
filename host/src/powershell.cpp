#include "powershell.h"

#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/process.h"
#include "text/utf8.h"

namespace lumora {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(150);
constexpr const char* kTimeoutMessage = "操作超时，已自动切换为内置极速解析";
constexpr const char* kClosing = "程序正在退出";

void put_unit(std::string& out, uint16_t u) {
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>(u >> 8));
}

std::string base64(const std::string& bytes) {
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
Result<CommandOutput> run(const ProcessRunner& runner, std::string_view script, std::optional<uint64_t> limit_seconds,
                          Fail fail) {
  auto started_child = runner.start(powershell_command_line(script));
  if (!started_child.ok()) return Error{fail(Step::start, started_child.error())};
  auto& child = *started_child;
  const auto started = std::chrono::steady_clock::now();
  std::string read_error;  // a read failure while running shows once the process has ended
  for (;;) {
    const auto state = child->poll();
    if (!state.ok()) return Error{fail(Step::wait, state.error())};
    if (*state == ChildProcess::State::exited) {
      // Ended because the program is closing: its outcome means nothing.
      if (closing_for_exit()) return Error{fail(Step::wait, kClosing)};
      if (read_error.empty()) {
        if (auto rest = child->collect_rest(); !rest.ok()) read_error = rest.error();
      }
      if (!read_error.empty()) return Error{fail(Step::collect, read_error)};
      CommandOutput out;
      out.exit_code = child->exit_code();
      out.stdout_bytes = std::move(child->stdout_bytes());
      out.stderr_bytes = std::move(child->stderr_bytes());
      return out;
    }
    if (limit_seconds) {
      const auto whole = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
      if (static_cast<uint64_t>(whole.count()) >= *limit_seconds) {
        child->terminate();
        return Error{kTimeoutMessage};
      }
    }
    // The pause between two questions doubles as the time the pipes are
    // emptied, so a chatty script never blocks on a full pipe.
    if (read_error.empty()) {
      if (auto drained = child->drain(kPollInterval); !drained.ok()) read_error = drained.error();
    } else {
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
    const char32_t cp = decode_utf8(script, i);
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
  return {"powershell",
          "-NoProfile",
          "-NonInteractive",
          "-ExecutionPolicy",
          "Bypass",
          "-EncodedCommand",
          encode_powershell_script(script)};
}

Result<CommandOutput> run_powershell(const ProcessRunner& runner, std::string_view script) {
  return run(runner, script, std::nullopt, [](Step, const std::string& e) { return "执行系统命令失败: " + e; });
}

Result<CommandOutput> run_powershell_timed(const ProcessRunner& runner, std::string_view script,
                                           uint64_t limit_seconds) {
  return run(runner, script, limit_seconds, [](Step step, const std::string& e) {
    switch (step) {
      case Step::start: return "启动系统命令失败: " + e;
      case Step::wait: return "等待命令失败: " + e;
      case Step::collect: break;
    }
    return "读取命令输出失败: " + e;
  });
}

}  // namespace lumora
