/*
 * Renders a cloud presentation for the host and caches the result in a folder per presentation id.
 * Under a per-id lock it checks a stamp file; on a hit it answers from the exported PNGs or from
 * the cached .pptx. Otherwise it downloads the file with one PowerShell script, clears and
 * re-exports the slides folder with another, and writes a new stamp. It then answers in images
 * mode when PNGs exist, else in parsed mode from the deck. Answers are JSON text built by hand,
 * and the public entry points turn any exception into an Error.
 */
#include "slide_cache.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "base64.h"
#include "cache_names.h"
#include "local_name.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "powershell.h"
#include "pptx.h"
#include "scripts.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace fs = std::filesystem;

namespace lumora {

namespace {

constexpr const char* kDefaultName = "presentation.pptx";
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
// Slide number for a stem with no digits, or with digits that overflow 64 bits, so such files sort
// after ordinary slides numbered below it.
constexpr uint64_t kNoSlideNumber = 9999;

// Renders of one presentation share its cache folder: one at a time per id.
std::shared_ptr<std::mutex> render_lock_for(int64_t ppt_id) {
  static std::mutex registry_mutex;
  // Holds weak references only: a mutex lives while some render holds the shared_ptr returned
  // here, and a new one is made once all holders have let go.
  static std::map<int64_t, std::weak_ptr<std::mutex>> registry;
  std::lock_guard guard(registry_mutex);
  // Forget ids nobody renders any more, so the map stays small.
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = registry[ppt_id];
  // lock() fails both for a new slot and for one whose mutex was released; either way a fresh
  // mutex is stored back in the slot.
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  return lock;
}

// The images answer written straight into JSON text, one file in memory at
// a time: {"mode":"images","images":[...],"slide_details":[]}. Unreadable
// files are skipped, and so are those past the answer's picture ceiling.
struct ImagesAnswer {
  std::string text;
  // Count of pictures actually written; render_locked treats 0 as a cache miss.
  size_t images = 0;
};

ImagesAnswer images_answer(const std::vector<fs::path>& files) {
  static constexpr std::string_view head = R"({"mode":"images","images":[)";
  static constexpr std::string_view tail = R"(],"slide_details":[]})";
  // Characters one picture adds inside its quotes: the data-URL prefix plus the base64 text of the
  // file.
  auto url_size = [](uintmax_t bytes) { return kDataUrlPrefix.size() + base64_encoded_size(size_t(bytes)); };
  // The first pass sizes the output from file_size so the text is reserved once, with 3 extra
  // characters per picture for its two quotes and a comma. The second pass re-checks with the
  // bytes actually read, so a file that changed size in between is still held to the ceiling.
  size_t room = head.size() + tail.size(), planned = 0;
  for (const auto& file : files) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    // continue rather than break: a file too large for the remaining room is skipped, but smaller
    // files after it may still fit.
    if (ec || planned + url_size(size) > kMaxAnswerPictureUrlBytes) continue;
    planned += url_size(size);
    room += url_size(size) + 3;
  }
  ImagesAnswer answer;
  answer.text.reserve(room);
  answer.text += head;
  size_t used = 0;
  for (const auto& file : files) {
    auto bytes = read_whole_file(file);
    if (!bytes.ok() || used + url_size(bytes->size()) > kMaxAnswerPictureUrlBytes) continue;
    used += url_size(bytes->size());
    // Post-increment: the comma goes before every picture but the first.
    if (answer.images++) answer.text.push_back(',');
    answer.text.push_back('"');
    answer.text += kDataUrlPrefix;
    base64_encode_append(answer.text, *bytes);
    answer.text.push_back('"');
  }
  answer.text += tail;
  return answer;
}

// {"mode":"parsed","images":[],"slide_details":[...]}
std::string parsed_answer(const SlideDeck& deck) {
  std::string text = R"({"mode":"parsed","images":[],"slide_details":)";
  append_json(text, deck.slide_details, 1);
  text.push_back('}');
  return text;
}

bool stamp_matches(const fs::path& stamp_file, std::string_view stamp) {
  auto bytes = read_whole_file(stamp_file);
  // A stamp that can't be read or isn't valid UTF-8 counts as a mismatch, that is, a cache miss.
  if (!bytes.ok() || !is_valid_utf8(*bytes)) return false;
  // White space around the file's text is ignored; the rest must equal url|local_name exactly.
  return trim_unicode_white_space(*bytes) == stamp;
}

// A failed write is ignored; a missing stamp only makes the next render a miss.
void write_stamp(const fs::path& stamp_file, std::string_view stamp) {
  (void)replace_file_atomically(stamp_file, stamp);
}

void clear_slides(const fs::path& slides_dir) {
  std::error_code ec;
  fs::directory_iterator it(slides_dir, ec);
  if (ec) return;
  // Entries are collected first and removed afterwards, so the folder is not modified while the
  // iterator walks it.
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
    // Overflow guard: returns before value*10+digit would pass UINT64_MAX. Digits are taken from
    // anywhere in the stem and joined, e.g. "a1b2" gives 12 and "slide" gives 9999.
    if (value > (UINT64_MAX - digit) / 10) return kNoSlideNumber;
    value = value * 10 + digit;
  }
  return any ? value : kNoSlideNumber;
}

bool is_png_extension(const fs::path& name) {
  const std::string ext = name.extension().native();  // with its dot
  // Only a dot followed by p, n, g in any case matches, e.g. ".PNG", but not ".pngx" or ".jpeg".
  if (ext.size() != 4) return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return lower(ext[1]) == 'p' && lower(ext[2]) == 'n' && lower(ext[3]) == 'g';
}

// Temporary files of downloads cut off long ago (a host killed mid-download,
// a stand-in killed without a chance to clean up).
void remove_stale_downloads(const fs::path& presentation_dir) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(presentation_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Only names starting with kDownloadTempPrefix are considered. Files written within the last
    // hour are kept, a file whose time can't be read is left alone, and an iteration error ends
    // the sweep.
    if (!it->path().filename().native().starts_with(kDownloadTempPrefix)) continue;
    std::error_code ec2;
    const auto written = fs::last_write_time(it->path(), ec2);
    if (!ec2 && now - written > std::chrono::hours(1)) remove_file_only(it->path());
  }
}

CommandResult render_locked(const ProcessRunner& processes, const std::string& url, const std::string& filename,
                            bool force_refresh, const fs::path& presentation_dir, RenderLimits limits) {
  const fs::path slides_dir = presentation_dir / kCacheSlidesName;
  const std::string local_name = local_file_name(filename, kDefaultName);
  // A page's file name never takes one of the folder's own names.
  const fs::path presentation_file = presentation_dir / cache_file_name(local_name);
  const fs::path stamp_file = presentation_dir / kCacheStampName;
  // The stamp ties the cache to both the URL and the local name, so a new link or another file
  // name makes the folder a miss, e.g. url "u" and name "a.pptx" give "u|a.pptx".
  const std::string stamp = url + "|" + local_name;
  std::error_code ec;

  // Cache hit path. If PNGs exist but none fit in an answer, or the cached deck fails to parse,
  // control falls through to a full re-render.
  if (!force_refresh && stamp_matches(stamp_file, stamp)) {
    const auto slides = exported_slide_list(slides_dir);
    if (!slides.empty()) {
      auto answer = images_answer(slides);
      if (answer.images > 0) return Answer::from_text(std::move(answer.text));
    } else if (fs::exists(presentation_file, ec)) {
      auto deck = read_pptx(path_to_text(presentation_file));
      if (deck.ok()) return Answer::from_text(parsed_answer(*deck));
    }
  }

  // Only a render that downloads looks for what earlier downloads left.
  remove_stale_downloads(presentation_dir);
  const std::string file_text = path_to_text(presentation_file);
  auto download = run_powershell_timed(processes, download_script(url, file_text), limits.download_seconds);
  // A run that is not ok and a nonzero exit code are reported as separate errors; the second
  // carries the script's stderr, decoded lossily and trimmed.
  if (!download.ok()) return Error{"下载云盘PPT超时或失败: " + download.error()};
  if (download->exit_code != 0) {
    const std::string err = utf8_lossy(download->stderr_bytes);
    return Error{"下载云盘PPT失败: " + std::string(trim_unicode_white_space(err))};
  }

  // From here until the new stamp the folder is in flux: without a stamp, a
  // render cut short (crash, kill) is a cache miss next time, not a trusted answer.
  remove_file_only(stamp_file);
  // Old PNGs are removed so that only this export's output decides between images and parsed mode.
  clear_slides(slides_dir);
  // Whatever the export does, the slides folder decides the mode.
  (void)run_powershell_timed(processes, export_slides_script(file_text, path_to_text(slides_dir)),
                             limits.export_seconds);
  // An export cut off because the program is closing proves nothing: no stamp.
  if (closing_for_exit()) return Error{"后台渲染任务异常: 程序正在退出"};
  write_stamp(stamp_file, stamp);

  // Images mode whenever the export left at least one PNG, whatever the export script's own
  // outcome was.
  const auto slides = exported_slide_list(slides_dir);
  if (!slides.empty()) return Answer::from_text(images_answer(slides).text);

  // With no PNGs the downloaded file is parsed instead, and a parse error becomes the command's
  // error.
  auto deck = read_pptx(file_text);
  if (!deck.ok()) return Error{deck.error()};
  write_stamp(stamp_file, stamp);
  return Answer::from_text(parsed_answer(*deck));
}

CommandResult render(const HostContext& context, const std::string& url, int64_t ppt_id, const std::string& filename,
                     bool force_refresh, RenderLimits limits) {
  const auto& data_dir = context.app_data_dir;
  if (!data_dir.ok()) return Error{"获取应用数据目录失败: " + data_dir.error()};

  // Each presentation id gets its own folder under the app data dir; creating the slides subfolder
  // also creates that folder.
  const fs::path presentation_dir = *data_dir / "ppt_cache" / std::to_string(ppt_id);
  std::error_code ec;
  fs::create_directories(presentation_dir / kCacheSlidesName, ec);
  if (ec) return Error{"创建缓存目录失败: " + ec.message()};

  // One render of a presentation at a time: within this program, and across
  // programs (nothing stops a teacher from starting it twice).
  auto lock = render_lock_for(ppt_id);
  std::lock_guard guard(*lock);
  auto file_lock = FileLock::acquire(presentation_dir / kCacheLockName);
  if (!file_lock.ok()) return Error{"创建缓存目录失败: " + file_lock.error()};
  return render_locked(context.processes, url, filename, force_refresh, presentation_dir, limits);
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
  // A missing or unreadable folder gives an empty list; an error partway through the listing keeps
  // the entries read so far, still sorted.
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    const fs::path name = path.filename();
    if (!is_png_extension(name)) continue;
    entries.push_back({slide_number(name.stem().native()), path});
  }
  // stable_sort keeps listing order among equal numbers, e.g. several digitless stems all at 9999.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
  std::vector<fs::path> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.path));
  return out;
}

CommandResult render_cloud_ppt_slides_with_limits(const HostContext& context, const std::string& url, int64_t ppt_id,
                                                  const std::string& filename, std::optional<bool> force_refresh,
                                                  RenderLimits limits) {
  // Any exception from render becomes an Error answer, so none escapes the command; an absent
  // force_refresh means false.
  try {
    return render(context, url, ppt_id, filename, force_refresh.value_or(false), limits);
  } catch (const std::exception& e) {
    return Error{std::string("后台渲染任务异常: ") + e.what()};
  } catch (...) {
    return Error{"后台渲染任务异常: unknown error"};
  }
}

CommandResult render_cloud_ppt_slides(const HostContext& context, const std::string& url, int64_t ppt_id,
                                      const std::string& filename, std::optional<bool> force_refresh) {
  // Default limits: 45 seconds for the download and 25 for the export.
  return render_cloud_ppt_slides_with_limits(context, url, ppt_id, filename, force_refresh, RenderLimits{});
}

}  // namespace lumora
