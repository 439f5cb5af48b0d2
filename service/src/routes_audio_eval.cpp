// Classroom recording evaluation. Pages always declare "audio/webm", but
// WebKitGTK records AAC in MP4 and Chromium records Opus in WebM, so the real
// container is read from the first bytes. The recording is kept under a
// generated name and the report is a rule-based template filled with what the
// file itself tells (format, size, duration when recorded).
#include "context.h"
#include "lesson_reports.h"
#include "media_probe.h"

namespace lumora::service {

std::vector<std::string> schema_audio_eval() {
  return {
      "CREATE TABLE audio_evaluations ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
      " title TEXT NOT NULL,"
      " filename TEXT NOT NULL DEFAULT '',"
      " declared_type TEXT NOT NULL DEFAULT '',"
      " container TEXT NOT NULL DEFAULT '',"
      " stored_name TEXT NOT NULL,"
      " size_bytes INTEGER NOT NULL,"
      " duration_sec REAL,"
      " report_markdown TEXT NOT NULL,"
      " created_at TEXT NOT NULL)",
  };
}

void register_audio_eval_routes(ServiceContext& ctx) {
  ctx.post(R"(/api/v1/desktop/audio-eval)", [](Call& c) {
    User me = c.user();
    const auto& f = c.file_part("file");
    const size_t limit = c.ctx.settings.max_audio_bytes;
    if (f.content.size() > limit)
      fail(413, "录音文件过大：不能超过 " + std::to_string(limit / (1024 * 1024)) + " MB");

    MediaFacts facts;
    facts.filename = display_file_name(f.filename);
    facts.title = utf8_prefix(trim_text(c.form("title")), 200);
    if (facts.title.empty()) facts.title = "小学科学课堂实录";
    facts.declared_type = utf8_prefix(trim_text(f.content_type), 100);
    facts.size = f.content.size();
    facts.info = probe_media_bytes(f.content);
    std::string report = audio_report_markdown(facts);

    std::string ext = facts.info.extension.empty() ? "bin" : facts.info.extension;
    std::string stored = c.ctx.store_file("recordings", f.content, ext);
    int64_t id = 0;
    try {
      id = c.ctx.db.insert(
          "INSERT INTO audio_evaluations(owner_id, title, filename, declared_type, container, stored_name,"
          " size_bytes, duration_sec, report_markdown, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {me.id, facts.title, facts.filename, facts.declared_type, facts.info.container, stored, facts.size,
           facts.info.duration_sec, report, now_iso()});
    } catch (...) {
      c.ctx.remove_file("recordings", stored);
      throw;
    }
    c.reply(json{{"id", id},
                 {"title", facts.title},
                 {"format", facts.info.container.empty() ? "unknown" : facts.info.container},
                 {"format_label", facts.info.recognised() ? facts.info.label : "未识别"},
                 {"size", facts.size},
                 {"duration", facts.info.duration_sec ? json(*facts.info.duration_sec) : json(nullptr)},
                 {"generator", "local-rules"},
                 {"report_markdown", report}});
  }, ctx.settings.max_audio_bytes + kMultipartSlackBytes);
}

}  // namespace lumora::service
