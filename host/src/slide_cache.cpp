#include "slide_cache.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "base64.h"
#include "local_name.h"
#include "lossy_utf8.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "powershell.h"
#include "pptx.h"
#include "scripts.h"

namespace fs = std::filesystem;

namespace lumora {

namespace {

constexpr const char* kDefaultName = "presentation.pptx";
constexpr const char* kStampName = "cache_meta.txt";
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
constexpr uint64_t kNoSlideNumber = 9999;

// Renders of one presentation share its cache folder: one at a time per id.
std::shared_ptr<std::mutex> render_lock_for(int64_t ppt_id) {
  static std::mutex registry_mutex;
  static std::map<int64_t, std::weak_ptr<std::mutex>> registry;
  std::lock_guard guard(registry_mutex);
  // Forget ids nobody renders any more, so the map stays small.
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = registry[ppt_id];
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  return lock;
}

std::string png_data_url(std::string_view bytes) {
  std::string out;
  out.reserve(kDataUrlPrefix.size() + base64_encoded_size(bytes.size()));
  out.append(kDataUrlPrefix);
  base64_encode_append(out, bytes);
  return out;
}

// Data URLs of the files that can be read; unreadable ones are skipped.
json read_images(const std::vector<fs::path>& files) {
  json images = json::array();
  auto& array = images.get_ref<json::array_t&>();
  array.reserve(files.size());
  for (const auto& file : files) {
    auto bytes = read_whole_file(file);
    if (!bytes) continue;
    array.emplace_back(png_data_url(*bytes));
  }
  return images;
}

// Built key by key into reserved room: an initializer list, or the ordered
// object growing (its entries are copied, not moved), would copy every image.
json render_result(const char* mode, json images, json slide_details) {
  json result = json::object();
  result.get_ref<json::object_t&>().reserve(3);
  result["mode"] = mode;
  result["images"] = std::move(images);
  result["slide_details"] = std::move(slide_details);
  return result;
}

json images_result(json images) { return render_result("images", std::move(images), json::array()); }

json parsed_result(const json& deck) { return render_result("parsed", json::array(), deck.at("slide_details")); }

bool stamp_matches(const fs::path& stamp_file, std::string_view stamp) {
  auto bytes = read_whole_file(stamp_file);
  if (!bytes || !is_valid_utf8(*bytes)) return false;
  return trim_unicode_whitespace(*bytes) == stamp;
}

void write_stamp(const fs::path& stamp_file, std::string_view stamp) {
  (void)replace_file_atomically(stamp_file, stamp);
}

void clear_slides(const fs::path& slides_dir) {
  std::error_code ec;
  fs::directory_iterator it(slides_dir, ec);
  if (ec) return;
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) remove_file_only(entry);
}

uint64_t slide_number(const std::string& stem) {
  uint64_t value = 0;
  bool any = false;
  for (char c : stem) {
    if (c < '0' || c > '9') continue;
    any = true;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return kNoSlideNumber;
    value = value * 10 + digit;
  }
  return any ? value : kNoSlideNumber;
}

bool is_png_extension(const fs::path& name) {
  const std::string ext = name.extension().native();  // with its dot
  if (ext.size() != 4) return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return lower(ext[1]) == 'p' && lower(ext[2]) == 'n' && lower(ext[3]) == 'g';
}

CommandResult render(const std::string& url, int64_t ppt_id, const std::string& filename, bool force_refresh,
                     RenderLimits limits) {
  auto data_dir = app_data_dir();
  if (!data_dir.ok()) return CommandResult::failure("获取应用数据目录失败: " + data_dir.error);

  const fs::path presentation_dir = *data_dir.path / "ppt_cache" / std::to_string(ppt_id);
  const fs::path slides_dir = presentation_dir / "slides";
  std::error_code ec;
  fs::create_directories(slides_dir, ec);
  if (ec) return CommandResult::failure("创建缓存目录失败: " + ec.message());

  const std::string local_name = local_file_name(filename, kDefaultName);
  const fs::path presentation_file = presentation_dir / local_name;
  const fs::path stamp_file = presentation_dir / kStampName;
  const std::string stamp = url + "|" + local_name;

  if (!force_refresh && stamp_matches(stamp_file, stamp)) {
    const auto slides = exported_slide_list(slides_dir);
    if (!slides.empty()) {
      json images = read_images(slides);
      if (!images.empty()) return CommandResult::success(images_result(std::move(images)));
    } else if (fs::exists(presentation_file, ec)) {
      auto deck = parse_pptx_file(path_to_text(presentation_file));
      if (deck.ok()) return CommandResult::success(parsed_result(deck.value()));
    }
  }

  const std::string file_text = path_to_text(presentation_file);
  auto download = run_powershell_timed(download_script(url, file_text), limits.download_seconds);
  if (!download.ok()) return CommandResult::failure("下载云盘PPT超时或失败: " + download.error);
  if (download.output->exit_code != 0) {
    const std::string err = utf8_lossy(download.output->stderr_bytes);
    return CommandResult::failure("下载云盘PPT失败: " + std::string(trim_unicode_whitespace(err)));
  }

  // From here until the new stamp the folder is in flux: without a stamp, a
  // render cut short (crash, kill) is a cache miss next time, not a trusted answer.
  remove_file_only(stamp_file);
  clear_slides(slides_dir);
  // Whatever the export does, the slides folder decides the mode.
  (void)run_powershell_timed(export_slides_script(file_text, path_to_text(slides_dir)), limits.export_seconds);
  write_stamp(stamp_file, stamp);

  const auto slides = exported_slide_list(slides_dir);
  if (!slides.empty()) return CommandResult::success(images_result(read_images(slides)));

  auto deck = parse_pptx_file(file_text);
  if (!deck.ok()) return CommandResult::failure(deck.error());
  write_stamp(stamp_file, stamp);
  return CommandResult::success(parsed_result(deck.value()));
}

}  // namespace

std::vector<fs::path> exported_slide_list(const fs::path& slides_dir) {
  struct Entry {
    uint64_t number;
    fs::path path;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(slides_dir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    const fs::path name = path.filename();
    if (!is_png_extension(name)) continue;
    entries.push_back({slide_number(name.stem().native()), path});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
  std::vector<fs::path> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.path));
  return out;
}

CommandResult render_cloud_ppt_slides_with_limits(const std::string& url, int64_t ppt_id, const std::string& filename,
                                                  std::optional<bool> force_refresh, RenderLimits limits) {
  try {
    auto lock = render_lock_for(ppt_id);
    std::lock_guard guard(*lock);
    return render(url, ppt_id, filename, force_refresh.value_or(false), limits);
  } catch (const std::exception& e) {
    return CommandResult::failure(std::string("后台渲染任务异常: ") + e.what());
  } catch (...) {
    return CommandResult::failure("后台渲染任务异常: unknown error");
  }
}

CommandResult render_cloud_ppt_slides(const std::string& url, int64_t ppt_id, const std::string& filename,
                                      std::optional<bool> force_refresh) {
  return render_cloud_ppt_slides_with_limits(url, ppt_id, filename, force_refresh, RenderLimits{});
}

}  // namespace lumora
