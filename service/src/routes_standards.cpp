// Curriculum standards looked up by lesson title.
#include <algorithm>

#include "generator.h"
#include "lesson_reports.h"
#include "static_assets.h"

namespace lumora::service {

std::vector<std::string> schema_standards() {
  return {
      "CREATE TABLE standards ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " lesson_title TEXT NOT NULL,"
      " title TEXT NOT NULL DEFAULT '',"
      " subject TEXT NOT NULL DEFAULT '科学',"
      " version TEXT NOT NULL DEFAULT '',"
      " grade TEXT NOT NULL DEFAULT '',"
      " content TEXT NOT NULL DEFAULT '',"
      " is_ai_extracted INTEGER NOT NULL DEFAULT 0)",
  };
}

void seed_standards(ServiceContext& ctx) {
  Db& db = ctx.db;
  // Seeding runs only on an empty table, so restarts never duplicate rows. Later changes to
  // bank.json are not applied to existing rows.
  if (db.scalar("SELECT COUNT(*) FROM standards") > 0) return;
  json data = json::parse(seed_asset("bank.json"));
  db.transaction([&] {
    // The asset nests terms, then units, then lessons. Only lessons that carry a "std" text become
    // standards.
    for (const auto& t : data)
      for (const auto& u : t["units"])
        for (const auto& l : u["lessons"]) {
          if (!l.contains("std")) continue;
          std::string name = l["name"];
          db.exec(
              "INSERT INTO standards(lesson_title, title, subject, version, grade, content) VALUES (?,?,?,?,?,?)",
              {name, "《" + name + "》课程标准要求", "科学", "义务教育科学课程标准（2022 年版）",
               t.value("grade", ""), "### " + name + "\n\n" + l["std"].get<std::string>() +
                                         "\n\n*所属：" + t["name"].get<std::string>() + " · " +
                                         u["name"].get<std::string>() + "*"});
        }
  });
}

void register_standards_routes(ServiceContext& ctx) {
  // Bearer token optional: the page sends it only when it has one.
  ctx.post(R"(/api/v1/textbook-documents/search-lesson)", [](Call& c) {
    json body = c.body();
    // The title is trimmed before the checks, so whitespace alone counts as empty. The length
    // limit is in UTF-8 characters.
    std::string title = trim_text(req_string(body, "lesson_title"));
    if (title.empty()) fail(422, "请输入课文名称");
    if (utf8_length(title) > 100) fail(422, "课文名称过长");
    // A standard matches when either title contains the other.
    json rows = c.ctx.db.query(
        "SELECT id, lesson_title, title, subject, version, grade, content, is_ai_extracted FROM standards"
        " WHERE instr(lesson_title, ?1) > 0 OR instr(?1, lesson_title) > 0"
        " ORDER BY abs(length(lesson_title) - length(?1)), id",
        {title});
    // The stored 0/1 flag is turned into a JSON boolean.
    for (auto& r : rows) r["is_ai_extracted"] = r["is_ai_extracted"].get<int64_t>() != 0;
    bool found = !rows.empty();
    c.reply(json{{"found", found},
                 {"lesson_title", title},
                 {"results", rows},
                 {"message", found ? "找到 " + std::to_string(rows.size()) + " 条相关课程标准"
                                   : "未找到与「" + title + "」相关的课程标准，请尝试输入更准确的课文名称"}});
  });
}

}  // namespace lumora::service
