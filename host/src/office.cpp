#include "office.h"

#include <filesystem>
#include <system_error>

#include "local_name.h"
#include "platform/dangerous_types.h"
#include "platform/paths.h"
#include "powershell.h"
#include "pptx.h"
#include "scripts.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace fs = std::filesystem;

namespace lumora {

namespace {
constexpr const char* kOpenFailed = "启动本机 PowerPoint/WPS 失败";
constexpr const char* kNotDetected =
    "未检测到正在打开的 PowerPoint 或 WPS 演示文稿，请先打开 .pptx 课件或点击「打开本地PPT」。";

json detection(bool found, std::string message, json data) {
  json record = json::object();
  record.get_ref<json::object_t&>().reserve(3);
  record["found"] = found;
  record["message"] = std::move(message);
  record["data"] = std::move(data);
  return record;
}
}  // namespace

// Start-Process also starts bare command names found on the search path and
// URI protocol handlers ("cmd", "ms-settings:"), so only a file may be
// opened: an absolute path to an existing regular file (also after links are
// followed) whose type is not dangerous to open.
bool may_open(const std::string& path) {
  std::error_code ec;
  const fs::path p(path);
  if (path.find('\0') != std::string::npos || !p.is_absolute() || !fs::is_regular_file(p, ec)) return false;
  const fs::path target = fs::canonical(p, ec);
  return !ec && !is_dangerous_file_type(path) && !is_dangerous_file_type(path_to_text(target));
}

CommandResult open_ppt_with_system(const HostContext& context, const std::string& path) {
  // A page must not be able to start a program through "open".
  if (!may_open(path)) return Error{kOpenFailed};
  auto run = run_powershell(context.processes, open_script(path));
  if (!run.ok()) return Error{run.error()};
  if (run->exit_code != 0) return Error{kOpenFailed};
  return Answer(nullptr);
}

CommandResult download_and_open_ppt(const HostContext& context, const std::string& url, const std::string& filename) {
  const auto& data_dir = context.app_data_dir;
  if (!data_dir.ok()) return Error{"获取应用数据目录失败: " + data_dir.error()};
  const fs::path folder = *data_dir / "ppts";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error{"创建PPT缓存目录失败: " + ec.message()};

  const fs::path local = folder / local_file_name(filename, "presentation.pptx");
  const std::string local_text = path_to_text(local);
  auto run = run_powershell(context.processes, download_and_open_script(url, local_text));
  if (!run.ok()) return Error{run.error()};
  if (run->exit_code != 0) return Error{"下载或打开本地PPT失败，请确认本机已安装 PowerPoint 或 WPS"};
  return Answer(local_text);
}

CommandResult detect_active_ppt(const HostContext& context) {
  auto run = run_powershell(context.processes, detect_script());
  if (!run.ok()) return Answer(detection(false, "检测失败: " + run.error(), nullptr));
  const std::string text = utf8_lossy(run->stdout_bytes);
  const std::string path(trim_unicode_white_space(text));
  if (path.empty()) return Answer(detection(false, kNotDetected, nullptr));
  auto read = read_pptx(path);
  if (!read.ok()) return Answer(detection(false, read.error(), nullptr));
  // Written as text around the deck, so its pictures are not copied again.
  std::string answer = detection(true, "已识别当前打开的课件", nullptr).dump();
  answer.resize(answer.size() - std::string_view("null}").size());
  append_json(answer, *read, 1);
  answer.push_back('}');
  return Answer::from_text(std::move(answer));
}

}  // namespace lumora
