// Lesson videos: teachers upload a lesson video, a background worker reads
// what the file's container says and walks through visible steps to a
// rule-based evaluation; published sample videos (one HLS stream, one plain
// MP4, both compiled in) are listed for everyone.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "context.h"
#include "lesson_reports.h"
#include "media_probe.h"
#include "static_assets.h"

namespace lumora::service {

namespace {

// Names the storage area for store_file and remove_file. The same name is used for the path
// analyse builds and for video_path "/files/videos/…".
constexpr const char* kArea = "videos";

const std::vector<std::string>& video_extensions() {
  // Extensions are listed in lower case and passed to checked_extension at upload.
  static const std::vector<std::string> v = {"mp4", "mov", "avi", "mkv", "flv", "wmv", "webm", "m4v"};
  return v;
}

// One worker thread analyses queued uploads one after another.
class VideoAnalyzer {
 public:
  // The thread is started in the constructor body, after the mutex, condition variable and queue
  // exist, so run() never sees them unconstructed.
  explicit VideoAnalyzer(ServiceContext& ctx) : ctx_(ctx) { thread_ = std::thread([this] { run(); }); }
  ~VideoAnalyzer() { stop(); }

  // Duplicate ids may be queued. analyse skips rows that are already done or error.
  void enqueue(int64_t id) {
    {
      std::lock_guard l(m_);
      queue_.push_back(id);
    }
    // The notify comes after the lock is released, so the woken worker does not block on it.
    cv_.notify_one();
  }

  // Ids still queued are dropped, but their rows stay unfinished in the database and are queued
  // again at the next start. A second call is harmless because join happens only while the thread
  // is joinable.
  void stop() {
    {
      std::lock_guard l(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Waits ms milliseconds; false when the service is stopping.
  bool pause(int ms) {
    std::unique_lock l(m_);
    // wait_for returns true as soon as stopping_ is set, so the negation reports "keep going".
    // Negative ms is clamped to 0, which returns at once unless the service is stopping.
    return !cv_.wait_for(l, std::chrono::milliseconds(std::max(ms, 0)), [this] { return stopping_; });
  }

  void run() {
    for (;;) {
      int64_t id = 0;
      {
        std::unique_lock l(m_);
        cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
        // Stopping is checked before the queue, so remaining work is abandoned rather than
        // drained.
        if (stopping_) return;
        id = queue_.front();
        queue_.pop_front();
      }
      try {
        analyse(id);
      } catch (const std::exception& e) {
        // A failure while recording the error is ignored so the worker thread survives to take the
        // next id.
        try {
          finish_error(id, std::string("分析过程出错：") + e.what());
        } catch (...) {
        }
      }
    }
  }

  // Moves the task to a step; false when the task was deleted meanwhile.
  bool step(int64_t id, const char* text) {
    // exec returns the number of rows changed. 0 means the row is gone, and analysis stops without
    // writing anything more.
    return ctx_.db.exec("UPDATE lesson_videos SET status = 'processing', step = ? WHERE id = ?", {text, id}) > 0;
  }

  void finish_error(int64_t id, const std::string& why) {
    ctx_.db.exec(
        "UPDATE lesson_videos SET status = 'error', step = '分析失败', error = ?, finished_at = ? WHERE id = ?",
        {why, now_iso(), id});
  }

  void analyse(int64_t id) {
    // The status filter is what makes duplicate or late queue entries no-ops.
    auto row = ctx_.db.one("SELECT * FROM lesson_videos WHERE id = ? AND status NOT IN ('done','error')", {id});
    if (!row) return;
    const int ms = ctx_.settings.video_step_ms;
    // A stop during any pause returns early and leaves the row processing, so it is picked up
    // again at the next start.
    if (!step(id, "读取视频文件") || !pause(ms)) return;
    // Sample rows have a NULL stored_name, which becomes empty here and leads to the lost-file
    // error.
    std::string stored = (*row)["stored_name"].is_string() ? (*row)["stored_name"].get<std::string>() : "";
    auto file = ctx_.settings.data_dir / "files" / kArea / stored;
    std::error_code ec;
    if (stored.empty() || !std::filesystem::is_regular_file(file, ec)) {
      finish_error(id, "视频文件已丢失，无法分析");
      return;
    }
    if (!step(id, "解析视频格式与时长") || !pause(ms)) return;
    // Counted before reading the file: a file that takes the process down is
    // not read again at the next start (the restart marks it failed).
    ctx_.db.exec("UPDATE lesson_videos SET probe_attempts = probe_attempts + 1 WHERE id = ?", {id});
    MediaInfo info = probe_media_file(file);
    // Reached only when the probe returns. If it throws, run() marks the row as error instead.
    ctx_.db.exec("UPDATE lesson_videos SET probe_attempts = 0 WHERE id = ?", {id});
    if (!info.recognised()) {
      finish_error(id, "无法读取该视频文件：格式无法识别或文件已损坏，请上传 MP4、MOV、AVI、MKV、FLV 或 WMV 视频");
      return;
    }
    // Container facts are saved before the remaining steps, so a task stopped later still keeps
    // them.
    ctx_.db.exec("UPDATE lesson_videos SET container = ?, duration_sec = ?, width = ?, height = ? WHERE id = ?",
                 {info.label, info.duration_sec, info.width, info.height, id});
    if (!step(id, "识别课堂教学环节") || !pause(ms)) return;
    if (!step(id, "生成评课报告") || !pause(ms)) return;
    MediaFacts facts;
    facts.title = (*row)["title"].get<std::string>();
    facts.filename = (*row)["filename"].get<std::string>();
    facts.size = static_cast<uint64_t>(std::filesystem::file_size(file, ec));
    facts.info = info;
    // The final write also clears any earlier error text.
    ctx_.db.exec(
        "UPDATE lesson_videos SET status = 'done', step = '评课完成', evaluation = ?, error = NULL, finished_at = ? "
        "WHERE id = ?",
        {video_evaluation_markdown(facts), now_iso(), id});
  }

  ServiceContext& ctx_;
  // m_ guards queue_ and stopping_. cv_ is signalled by enqueue, by stop, and wakes pause early.
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<int64_t> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

json video_record(const Call& c, const json& row) {
  // video_path must be a string. Paths starting with "http" are returned as they are, and others
  // are prefixed with the request's base URL.
  std::string path = row["video_path"].get<std::string>();
  json r = {
      {"task_id", row["task_id"]},
      {"title", row["title"]},
      {"filename", row["filename"]},
      {"status", row["status"]},
      {"step", row["step"]},
      {"created_at", row["created_at"]},
      {"video_path", path},
      {"video_url", path.rfind("http", 0) == 0 ? path : c.base_url() + path},
      {"size", row["size_bytes"]},
      {"format", row["container"]},
      {"duration", row["duration_sec"]},
      {"width", row["width"]},
      {"height", row["height"]},
      {"is_public", row["is_public"].get<int64_t>() != 0},
  };
  // evaluation and error are omitted while NULL, for example while a task is still queued.
  if (row["evaluation"].is_string()) r["evaluation"] = row["evaluation"];
  if (row["error"].is_string()) r["error"] = row["error"];
  return r;
}

json list_reply(const Call& c, const json& rows) {
  json list = json::array();
  for (const auto& row : rows) list.push_back(video_record(c, row));
  // total is the length of this list. There is no paging, so it is every matching row.
  return json{{"list", list}, {"total", list.size()}};
}

}  // namespace

// The statements run in order. The final ALTER adds probe_attempts after the table exists.
std::vector<std::string> schema_videos() {
  return {
      "CREATE TABLE lesson_videos ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " task_id TEXT NOT NULL UNIQUE,"
      " owner_id INTEGER REFERENCES users(id) ON DELETE CASCADE,"  // NULL: published sample
      " is_public INTEGER NOT NULL DEFAULT 0,"
      " seed_key TEXT UNIQUE,"
      " title TEXT NOT NULL,"
      " filename TEXT NOT NULL DEFAULT '',"
      " source TEXT NOT NULL DEFAULT '',"
      " stored_name TEXT,"                // generated name under files/videos
      " video_path TEXT NOT NULL,"        // address handed to the pages
      " size_bytes INTEGER NOT NULL DEFAULT 0,"
      " container TEXT, duration_sec REAL, width INTEGER, height INTEGER,"
      " status TEXT NOT NULL,"            // queued | processing | done | error
      " step TEXT, evaluation TEXT, error TEXT,"
      " created_at TEXT NOT NULL, finished_at TEXT)",
      "CREATE INDEX lesson_videos_owner ON lesson_videos(owner_id, id)",
      // Reads of the file begun and not finished (the process ended meanwhile).
      "ALTER TABLE lesson_videos ADD COLUMN probe_attempts INTEGER NOT NULL DEFAULT 0",
  };
}

void seed_videos(ServiceContext& ctx) {
  struct Seed {
    const char* key;
    const char* title;
    const char* filename;
    const char* path;      // served from the compiled-in static files
    const char* asset;     // asset probed for the report
    const char* playlist;  // playlist asset for the duration, or nullptr
    const char* created;
  };
  static const Seed seeds[] = {
      {"sample-hls-light", "《光的传播》课堂实录（示例）", "光的传播-课堂实录.m3u8", "/static/videos/light/index.m3u8",
       "videos/light/seg0.ts", "videos/light/index.m3u8", "2025-03-04 10:20:00"},
      {"sample-mp4-water", "《水的蒸发》实验片段（示例）", "水的蒸发-实验片段.mp4", "/static/videos/evaporation.mp4",
       "videos/evaporation.mp4", nullptr, "2025-03-11 14:05:00"},
  };
  // Compiled-in assets are indexed by path so each seed can look up its probe asset and playlist.
  std::map<std::string, std::string_view> assets;
  for (auto& a : embedded_static_assets()) assets[a.path] = a.bytes;
  for (const Seed& s : seeds) {
    // A seed already inserted, found by its seed_key, is skipped, so restarts add nothing twice. A
    // seed whose asset is missing is skipped too.
    if (ctx.db.scalar("SELECT COUNT(*) FROM lesson_videos WHERE seed_key = ?", {s.key}) > 0) continue;
    auto it = assets.find(s.asset);
    if (it == assets.end()) continue;
    std::string bytes(it->second);
    MediaFacts facts;
    facts.title = s.title;
    facts.filename = s.filename;
    // For the HLS seed only the first segment is probed. Duration then comes from the playlist.
    facts.info = probe_media_bytes(bytes);
    facts.size = bytes.size();
    if (s.playlist) {
      auto pl = assets.find(s.playlist);
      if (pl != assets.end()) {
        facts.duration_override = hls_playlist_seconds(pl->second);
        facts.size = 0;
        // With a playlist, the size is the sum of every asset under "videos/light/", not just the
        // probed segment.
        for (auto& [name, data] : assets)
          if (name.rfind("videos/light/", 0) == 0) facts.size += data.size();
      }
    }
    // Seeds have no owner, are public and already done. Both timestamps take the seed's fixed
    // creation time. A playlist duration is used only when it is non-zero.
    ctx.db.exec(
        "INSERT INTO lesson_videos(task_id, owner_id, is_public, seed_key, title, filename, source, video_path,"
        " size_bytes, container, duration_sec, width, height, status, step, evaluation, created_at, finished_at)"
        " VALUES (?, NULL, 1, ?, ?, ?, 'sample', ?, ?, ?, ?, ?, ?, 'done', '评课完成', ?, ?, ?)",
        {random_hex(16), s.key, s.title, s.filename, s.path, facts.size, facts.info.label,
         facts.duration_override ? facts.duration_override : facts.info.duration_sec, facts.info.width,
         facts.info.height, video_evaluation_markdown(facts), s.created, s.created});
  }
}

void register_videos_routes(ServiceContext& ctx) {
  // One analyser for the service's lifetime; stopped before the database closes.
  auto* analyzer = new VideoAnalyzer(ctx);
  // The shutdown hook joins the worker before freeing it. The upload route holds the same raw
  // pointer.
  ctx.on_shutdown([analyzer] {
    analyzer->stop();
    delete analyzer;
  });
  // A video whose reading ended the process last time is failed, not read
  // again at every start; other work interrupted by a restart continues.
  ctx.db.exec(
      "UPDATE lesson_videos SET status = 'error', step = '分析失败', error = ?, finished_at = ?"
      " WHERE status NOT IN ('done','error') AND probe_attempts > 0",
      {"分析该视频时服务意外中断，文件可能已损坏，请重新导出后再上传", now_iso()});
  // Runs after the fail-marking update above, so only rows not just failed are queued, oldest
  // first.
  for (const auto& row : ctx.db.query(
           "SELECT id FROM lesson_videos WHERE status NOT IN ('done','error') ORDER BY id"))
    analyzer->enqueue(row["id"].get<int64_t>());

  // This route never calls c.user(), so it lists public finished videos without a signed-in user.
  ctx.get(R"(/api/v1/video-lesson/done-list)", [](Call& c) {
    c.reply(list_reply(c, c.ctx.db.query(
                              "SELECT * FROM lesson_videos WHERE is_public = 1 AND status = 'done' ORDER BY id DESC")));
  });

  ctx.get(R"(/api/v1/video-lesson/my-list)", [](Call& c) {
    User me = c.user();
    c.reply(list_reply(c, c.ctx.db.query("SELECT * FROM lesson_videos WHERE owner_id = ? ORDER BY id DESC", {me.id})));
  });

  ctx.get(R"(/api/v1/video-lesson/task/([^/]+))", [](Call& c) {
    User me = c.user();
    // A task is visible to its owner, or to any signed-in user once it is public.
    auto row = c.ctx.db.one("SELECT * FROM lesson_videos WHERE task_id = ? AND (owner_id = ? OR is_public = 1)",
                            {c.capture(1), me.id});
    if (!row) fail(404, "视频记录不存在");
    c.reply(video_record(c, *row));
  });

  ctx.del(R"(/api/v1/video-lesson/task/([^/]+))", [](Call& c) {
    User me = c.user();
    // Only the owner can delete, so public samples, which have no owner, cannot be deleted here.
    auto row = c.ctx.db.one("SELECT id, stored_name FROM lesson_videos WHERE task_id = ? AND owner_id = ?",
                            {c.capture(1), me.id});
    if (!row) fail(404, "视频记录不存在");
    // Once the row is gone, the worker's next step() changes 0 rows and abandons the task.
    c.ctx.db.exec("DELETE FROM lesson_videos WHERE id = ?", {(*row)["id"].get<int64_t>()});
    if ((*row)["stored_name"].is_string()) c.ctx.remove_file(kArea, (*row)["stored_name"].get<std::string>());
    c.reply(json{{"message", "视频及评课记录已删除"}});
  });

  // The body cap is the video limit plus multipart slack.
  ctx.post(R"(/api/v1/video-lesson/upload)", [analyzer](Call& c) {
    User me = c.user();
    const auto& f = c.file_part("file");
    const size_t limit = c.ctx.settings.max_video_bytes;
    if (f.content.size() > limit)
      fail(413, "视频文件过大：单个视频不能超过 " + std::to_string(limit / (1024 * 1024)) + " MB");
    std::string filename = display_file_name(f.filename);
    // Title fallbacks in order: the form title cut to 200, then the file stem, then a fixed name.
    // An empty filename then takes the title.
    std::string title = utf8_prefix(trim_text(c.form("title")), 200);
    if (title.empty()) title = file_stem(filename);
    if (title.empty()) title = "科学课视频";
    if (filename.empty()) filename = title;
    // The stored name is ours; the extension is the client's only when it is a
    // known video type, else what the bytes look like.
    std::string ext = checked_extension(filename, video_extensions());
    if (ext.empty()) {
      // Only the first 64 KiB is sniffed. A type that cannot be recognised is stored as "bin".
      MediaInfo sniffed = probe_media_bytes(f.content.substr(0, 64 * 1024));
      ext = sniffed.extension.empty() ? "bin" : sniffed.extension;
    }
    // source comes from the query string, trimmed and cut to 32.
    std::string source = utf8_prefix(trim_text(c.query("source", "")), 32);
    std::string stored = c.ctx.store_file(kArea, f.content, ext);
    std::string task_id = random_hex(16);
    try {
      c.ctx.db.insert(
          "INSERT INTO lesson_videos(task_id, owner_id, is_public, title, filename, source, stored_name, video_path,"
          " size_bytes, status, step, created_at) VALUES (?, ?, 0, ?, ?, ?, ?, ?, ?, 'queued', '排队等待分析', ?)",
          {task_id, me.id, title, filename, source, stored, "/files/" + std::string(kArea) + "/" + stored,
           f.content.size(), now_iso()});
    } catch (...) {
      // If the insert fails, the stored file is removed and the error rethrown.
      c.ctx.remove_file(kArea, stored);
      throw;
    }
    // The row is read back for its id and defaults. It is queued only after the insert, so the
    // worker always finds it.
    auto row = c.ctx.db.one("SELECT * FROM lesson_videos WHERE task_id = ?", {task_id});
    analyzer->enqueue((*row)["id"].get<int64_t>());
    json r = video_record(c, *row);
    r["message"] = "上传成功，正在后台分析生成评课报告";
    c.reply(r);
  }, ctx.settings.max_video_bytes + kMultipartSlackBytes);
}

}  // namespace lumora::service
