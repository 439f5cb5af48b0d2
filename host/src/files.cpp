/*
 * Command bodies that write files the page names or sends: a Word paper into Downloads, and a
 * recording into the app data's recordings folder. Each one first resolves and creates its folder,
 * then builds the file name through local_file_name with a default. The answer is the written path
 * as JSON text. A paper fetched by URL goes through a PowerShell script, and saved bytes are
 * opened afterwards unless their type is on the dangerous list.
 */
#include "files.h"

#include <filesystem>
#include <system_error>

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
Result<fs::path> prepared_downloads(const HostContext& context) {
  const auto& dir = context.downloads_dir;
  // The stored reason is dropped; the page sees only the generic text.
  if (!dir.ok()) return Error{kUserDirFailed};
  std::error_code ec;
  // An existing folder is not an error for create_directories.
  fs::create_directories(*dir, ec);
  if (ec) return Error{"创建下载目录失败: " + ec.message()};
  return *dir;
}

}  // namespace

CommandResult download_file_to_downloads(const HostContext& context, const std::string& url,
                                         const std::string& filename) {
  auto folder = prepared_downloads(context);
  if (!folder.ok()) return Error{folder.error()};
  const fs::path full = *folder / local_file_name(filename, "paper.docx");
  const std::string full_text = path_to_text(full);
  auto run = run_powershell(context.processes, download_and_open_script(url, full_text));
  if (!run.ok()) return Error{run.error()};
  // A failure to start PowerShell passes its own text, and any nonzero exit becomes the network
  // message.
  if (run->exit_code != 0) return Error{"下载Word试卷失败，请检查网络"};
  return Answer(full_text);
}

CommandResult save_bytes_to_downloads(const HostContext& context, const std::string& filename,
                                      const std::string& base64_data) {
  auto folder = prepared_downloads(context);
  if (!folder.ok()) return Error{folder.error()};
  const fs::path full = *folder / local_file_name(filename, "paper.docx");
  // Decoding comes after the folder is created, so bad data can still leave a newly created
  // Downloads folder behind.
  auto bytes = base64_decode_strict(base64_data);
  if (!bytes.ok()) return Error{"数据解码失败: " + bytes.error()};
  if (auto saved = write_whole_file(full, *bytes); !saved.ok()) return Error{"保存文件失败: " + saved.error()};
  const std::string full_text = path_to_text(full);
  // Opening is a courtesy: its outcome does not change the answer.
  if (!is_dangerous_file_type(full_text)) (void)run_powershell(context.processes, open_script(full_text));
  return Answer(full_text);
}

CommandResult save_local_recording(const HostContext& context, const std::string& filename,
                                   const std::string& base64_data) {
  const auto& data_dir = context.app_data_dir;
  // Here the stored reason is appended to the text, unlike in prepared_downloads.
  if (!data_dir.ok()) return Error{"获取应用数据目录失败: " + data_dir.error()};
  const fs::path folder = *data_dir / "recordings";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error{"创建录音目录失败: " + ec.message()};
  const fs::path full = folder / local_file_name(filename, "recording.webm");
  auto bytes = base64_decode_strict(base64_data);
  if (!bytes.ok()) return Error{"音频数据解码失败: " + bytes.error()};
  if (auto saved = write_whole_file(full, *bytes); !saved.ok()) return Error{"保存录音失败: " + saved.error()};
  return Answer(path_to_text(full));
}

}  // namespace lumora
