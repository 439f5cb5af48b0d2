#include "files.h"

#include <filesystem>
#include <system_error>
#include <variant>

#include "base64_decode.h"
#include "local_name.h"
#include "platform/dangerous_types.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "powershell.h"
#include "scripts.h"

namespace fs = std::filesystem;

namespace lumora {

namespace {

constexpr const char* kUserDirFailed = "获取用户目录失败";

// The Downloads folder, created; or the command's error.
std::variant<fs::path, std::string> prepared_downloads() {
  auto dir = downloads_dir();
  if (!dir.ok()) return std::string(kUserDirFailed);
  std::error_code ec;
  fs::create_directories(*dir.path, ec);
  if (ec) return "创建下载目录失败: " + ec.message();
  return *dir.path;
}

}  // namespace

CommandResult download_file_to_downloads(const std::string& url, const std::string& filename) {
  auto folder = prepared_downloads();
  if (auto* err = std::get_if<std::string>(&folder)) return CommandResult::failure(*err);
  const fs::path full = std::get<fs::path>(folder) / local_file_name(filename, "paper.docx");
  const std::string full_text = path_to_text(full);
  auto run = run_powershell(download_and_open_script(url, full_text));
  if (!run.ok()) return CommandResult::failure(run.error);
  if (run.output->exit_code != 0) return CommandResult::failure("下载Word试卷失败，请检查网络");
  return CommandResult::success(full_text);
}

CommandResult save_bytes_to_downloads(const std::string& filename, const std::string& base64_data) {
  auto folder = prepared_downloads();
  if (auto* err = std::get_if<std::string>(&folder)) return CommandResult::failure(*err);
  const fs::path full = std::get<fs::path>(folder) / local_file_name(filename, "paper.docx");
  auto bytes = base64_decode_strict(base64_data);
  if (!bytes.ok()) return CommandResult::failure("数据解码失败: " + bytes.error);
  if (auto err = write_whole_file(full, *bytes.bytes)) return CommandResult::failure("保存文件失败: " + *err);
  const std::string full_text = path_to_text(full);
  // Opening is a courtesy: its outcome does not change the answer.
  if (!is_dangerous_file_type(full_text)) (void)run_powershell(open_script(full_text));
  return CommandResult::success(full_text);
}

CommandResult save_local_recording(const std::string& filename, const std::string& base64_data) {
  auto data_dir = app_data_dir();
  if (!data_dir.ok()) return CommandResult::failure("获取应用数据目录失败: " + data_dir.error);
  const fs::path folder = *data_dir.path / "recordings";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return CommandResult::failure("创建录音目录失败: " + ec.message());
  const fs::path full = folder / local_file_name(filename, "recording.webm");
  auto bytes = base64_decode_strict(base64_data);
  if (!bytes.ok()) return CommandResult::failure("音频数据解码失败: " + bytes.error);
  if (auto err = write_whole_file(full, *bytes.bytes)) return CommandResult::failure("保存录音失败: " + *err);
  return CommandResult::success(path_to_text(full));
}

}  // namespace lumora
