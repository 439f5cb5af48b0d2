// Question bank: textbooks, units, lessons, questions, rule-based generation
// and the SOLO rating. The bank's endpoints need no login (the bank page sends
// no token); questions copied into a teacher's papers stay private.
#include <random>

#include "generator.h"
#include "static_assets.h"
#include "papers.h"

namespace lumora::service {

// Four schema steps, one per string. The last string holds the questions table and both of its
// indexes, joined by semicolons, so they run as a single step. A question's sub-questions point at
// it through parent_id, which is declared to cascade on delete.
std::vector<std::string> schema_bank() {
  return {
      "CREATE TABLE textbooks (id INTEGER PRIMARY KEY, name TEXT NOT NULL, grade TEXT NOT NULL DEFAULT '',"
      " position INTEGER NOT NULL DEFAULT 0)",
      "CREATE TABLE units (id INTEGER PRIMARY KEY, textbook_id INTEGER NOT NULL REFERENCES textbooks(id),"
      " name TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0)",
      // key_points: JSON array of sentences the rule-based generator asks about.
      "CREATE TABLE lessons (id INTEGER PRIMARY KEY, unit_id INTEGER NOT NULL REFERENCES units(id),"
      " name TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0, key_points TEXT NOT NULL DEFAULT '[]')",
      // owner_id NULL: public (seeded bank, generated); else a teacher's private copy.
      // options: JSON object text {"A": "...", ...} or NULL.
      "CREATE TABLE questions ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " owner_id INTEGER REFERENCES users(id) ON DELETE CASCADE,"
      " parent_id INTEGER REFERENCES questions(id) ON DELETE CASCADE,"
      " position INTEGER NOT NULL DEFAULT 0,"
      " textbook_id INTEGER, unit_id INTEGER, lesson_id INTEGER,"
      " question_type TEXT NOT NULL,"
      " title TEXT NOT NULL DEFAULT '',"
      " content TEXT NOT NULL DEFAULT '',"
      " options TEXT,"
      " answer TEXT NOT NULL DEFAULT '',"
      " analysis TEXT NOT NULL DEFAULT '',"
      " score REAL NOT NULL DEFAULT 5,"
      " origin TEXT NOT NULL DEFAULT 'bank',"
      " source_question_id INTEGER,"
      " created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')));"
      "CREATE INDEX questions_scope ON questions(textbook_id, unit_id, lesson_id);"
      "CREATE INDEX questions_parent ON questions(parent_id);",
  };
}

namespace {

// Key points of the chosen scope: the lesson's, else every lesson of the
// unit, else of the textbook.
std::pair<std::vector<std::string>, std::string> scope_texts(Db& db, const Scope& s) {
  // topic starts empty and is set by the unit or textbook branch. For a single lesson, the loop
  // below fills it with the lesson's name from the first row.
  json rows;
  std::string topic;
  if (s.lesson_id) {
    rows = db.query("SELECT name, key_points FROM lessons WHERE id = ?", {*s.lesson_id});
    if (rows.empty()) fail(404, "课时不存在");
  } else if (s.unit_id) {
    auto u = db.one("SELECT name FROM units WHERE id = ?", {*s.unit_id});
    if (!u) fail(404, "单元不存在");
    topic = (*u)["name"];
    rows = db.query("SELECT name, key_points FROM lessons WHERE unit_id = ? ORDER BY position, id", {*s.unit_id});
  } else {
    auto t = db.one("SELECT name FROM textbooks WHERE id = ?", {s.textbook_id.value_or(0)});
    if (!t) fail(404, "教材不存在");
    topic = (*t)["name"];
    rows = db.query(
        "SELECT l.name, l.key_points FROM lessons l JOIN units u ON u.id = l.unit_id WHERE u.textbook_id = ?"
        " ORDER BY u.position, l.position",
        {*s.textbook_id});
  }
  std::vector<std::string> texts;
  for (const auto& r : rows) {
    if (topic.empty()) topic = r["name"];
    // Parsing without exceptions means malformed key_points text yields a non-array value, and
    // that lesson adds nothing. Non-string entries are skipped as well, so '["A", 3, "B"]'
    // contributes A and B. A unit with no lessons returns no texts but still returns the unit's
    // name as topic.
    json kp = json::parse(r["key_points"].get<std::string>(), nullptr, false);
    if (kp.is_array())
      for (const auto& k : kp)
        if (k.is_string()) texts.push_back(k);
  }
  return {texts, topic};
}

// Checks that the chosen textbook, unit and lesson form one chain, and completes it. A lesson
// given without its unit gets unit_id from the lesson row, so textbook 1 with lesson 7 of unit 3
// becomes {1, 3, 7}. Each mismatch answers 404, and the textbook check runs first.
Scope read_scope(Db& db, const json& body) {
  Scope s;
  s.textbook_id = req_int(body, "textbook_id");
  s.unit_id = opt_int(body, "unit_id");
  s.lesson_id = opt_int(body, "lesson_id");
  if (!db.one("SELECT id FROM textbooks WHERE id = ?", {*s.textbook_id})) fail(404, "教材不存在");
  if (s.unit_id && !db.one("SELECT id FROM units WHERE id = ? AND textbook_id = ?", {*s.unit_id, *s.textbook_id}))
    fail(404, "单元不存在或不属于该教材");
  if (s.lesson_id) {
    auto l = db.one(
        "SELECT l.unit_id FROM lessons l JOIN units u ON u.id = l.unit_id WHERE l.id = ? AND u.textbook_id = ?",
        {*s.lesson_id, *s.textbook_id});
    if (!l) fail(404, "课时不存在或不属于该教材");
    // A unit sent alongside the lesson must be the lesson's own unit, not merely another unit of
    // the same textbook.
    if (s.unit_id && (*l)["unit_id"].get<int64_t>() != *s.unit_id) fail(404, "课时不属于该单元");
    if (!s.unit_id) s.unit_id = (*l)["unit_id"].get<int64_t>();
  }
  return s;
}

// A missing key takes the fallback. The range check runs on the 64-bit value before narrowing, so
// 0, negatives, or 11 with max 10 all answer 422, and the cast never overflows.
int read_count(const json& body, const char* key, int fallback, int max) {
  int64_t n = opt_int(body, key).value_or(fallback);
  if (n < 1 || n > max) fail(422, std::string("字段 ") + key + " 应在 1 到 " + std::to_string(max) + " 之间");
  return static_cast<int>(n);
}

// Seeds from the system random device. OR-ing with 1 makes the seed odd, so it is never zero.
int fresh_seed() {
  std::random_device rd;
  return static_cast<int>(rd() | 1u);
}

// SOLO taxonomy by simple rules on the question's form and wording.
json solo_rating(const json& q) {
  // Rates a question record using its content, sub_questions, question_type_name and id. The
  // searched text is the stem plus every sub-question's content. has() returns the first listed
  // word it finds, matched byte-wise in the UTF-8 text.
  std::string text = q["content"].get<std::string>();
  for (const auto& s : q["sub_questions"]) text += s["content"].get<std::string>();
  auto has = [&](std::initializer_list<const char*> words) {
    for (const char* w : words)
      if (text.find(w) != std::string::npos) return std::string(w);
    return std::string();
  };
  std::string type = q["question_type_name"];
  size_t subs = q["sub_questions"].size();
  std::string level, code, why;
  // Branches are tried in order, so a design or transfer word wins over a causal word: a stem
  // containing both kinds is rated extended_abstract. Three or more sub-questions with no keyword
  // rate relational. One or two sub-questions, or a multi-choice, scenario or experiment type,
  // rate multistructural. Everything else is unistructural.
  if (auto w = has({"设计", "预测", "推测", "假如", "如果", "评价", "改进", "提出"}); !w.empty()) {
    level = "拓展抽象结构";
    code = "extended_abstract";
    why = "题目要求“" + w + "”，需要把所学迁移到新情境并作出推断或设计";
  } else if (auto w2 = has({"为什么", "原因", "解释", "说明", "比较", "关系", "影响"}); !w2.empty() || subs >= 3) {
    level = "关联结构";
    code = "relational";
    why = !w2.empty() ? "题目要求“" + w2 + "”，需要把多个知识点联系起来说明因果或关系"
                      : "题目包含 " + std::to_string(subs) + " 个相互关联的小题，需要综合情境中的多条信息";
  } else if (subs > 0 || type == kMultiChoice || type == kScenario || type == kExperiment) {
    level = "多点结构";
    code = "multistructural";
    why = "需要分别判断多条信息，但不要求把它们联系起来";
  } else {
    level = "单点结构";
    code = "unistructural";
    why = type == kFillBlank ? "填空题只需回忆一个知识点" : "只需识别或回忆一个相关知识点即可作答";
  }
  return json{{"question_id", q["id"]},
              {"solo_level", level},
              {"level", code},
              {"reasoning", why + "（本地规则评估）"}};
}

}  // namespace

void register_bank_routes(ServiceContext& ctx) {
  // The three catalogue lists need no login and return rows in position order, with id breaking
  // ties. The units and lessons lists require their parent id in the query and answer 422 without
  // it.
  ctx.get(R"(/api/v1/basic/textbooks/?)", [](Call& c) {
    c.reply(c.ctx.db.query("SELECT id, name, grade FROM textbooks ORDER BY position, id"));
  });
  ctx.get(R"(/api/v1/basic/units/?)", [](Call& c) {
    auto tid = c.query_int("textbook_id");
    if (!tid) fail(422, "缺少参数 textbook_id");
    c.reply(c.ctx.db.query("SELECT id, name, textbook_id FROM units WHERE textbook_id = ? ORDER BY position, id",
                           {*tid}));
  });
  ctx.get(R"(/api/v1/basic/lessons/?)", [](Call& c) {
    auto uid = c.query_int("unit_id");
    if (!uid) fail(422, "缺少参数 unit_id");
    c.reply(c.ctx.db.query("SELECT id, name, unit_id FROM lessons WHERE unit_id = ? ORDER BY position, id", {*uid}));
  });

  // Public top-level questions of a textbook section.
  ctx.get(R"(/api/v1/question/?)", [](Call& c) {
    auto tid = c.query_int("textbook_id");
    auto uid = c.query_int("unit_id");
    auto lid = c.query_int("lesson_id");
    int64_t limit = c.query_int("limit").value_or(50);
    int64_t offset = c.query_int("offset").value_or(0);
    // limit defaults to 50 and offset to 0. Out-of-range values answer 422 rather than being
    // clamped.
    if (limit < 1 || limit > 500) fail(422, "参数 limit 应在 1 到 500 之间");
    if (offset < 0) fail(422, "参数 offset 不能为负数");
    std::string keyword = c.query("keyword");
    // Numbered parameters let one value be used twice. A missing id binds NULL and drops that
    // filter, and an empty keyword drops the text search. Only public top-level questions match.
    std::string where =
        "owner_id IS NULL AND parent_id IS NULL"
        " AND (?1 IS NULL OR textbook_id = ?1) AND (?2 IS NULL OR unit_id = ?2) AND (?3 IS NULL OR lesson_id = ?3)"
        " AND (?4 = '' OR instr(content, ?4) > 0 OR instr(title, ?4) > 0)";
    Params p = {tid, uid, lid, keyword};
    // The total uses the same WHERE clause with only ?1 to ?4 bound, before limit and offset are
    // appended as ?5 and ?6. So limit 20 with offset 40 returns the third page, while total counts
    // every match.
    int64_t total = c.ctx.db.scalar("SELECT COUNT(*) FROM questions WHERE " + where, p);
    p.push_back(limit);
    p.push_back(offset);
    json list = json::array();
    // Each id is expanded by question_record, one call per listed question.
    for (const auto& r : c.ctx.db.query("SELECT id FROM questions WHERE " + where + " ORDER BY id LIMIT ?5 OFFSET ?6", p))
      list.push_back(question_record(c.ctx.db, r["id"].get<int64_t>()));
    c.reply(json{{"questions", list}, {"total", total}, {"limit", limit}, {"offset", offset}});
  });

  ctx.get(R"(/api/v1/question/(\d+))", [](Call& c) {
    int64_t id = c.id(1, "题目");
    auto user = c.optional_user();
    // A question the caller may not see answers 404 exactly like a missing one, so private copies
    // are not revealed.
    if (!question_visible(c.ctx.db, id, user ? std::optional<int64_t>(user->id) : std::nullopt))
      fail(404, "题目不存在");
    c.reply(question_record(c.ctx.db, id));
  });

  ctx.post(R"(/api/v1/question-bank/questions/(\d+)/solo-difficulty)", [](Call& c) {
    int64_t id = c.id(1, "题目");
    auto user = c.optional_user();
    if (!question_visible(c.ctx.db, id, user ? std::optional<int64_t>(user->id) : std::nullopt))
      fail(404, "题目不存在");
    // The rating is computed on each request; nothing is stored.
    c.reply(solo_rating(question_record(c.ctx.db, id)));
  });

  ctx.post(R"(/api/v1/question/generate)", [](Call& c) {
    // Only anonymous callers are rate-limited, and the check runs before the body is read or any
    // row is written.
    if (!c.optional_user()) c.ctx.limit_rate(c, WriteKind::BankGeneration);
    json body = c.body();
    Db& db = c.ctx.db;
    Scope scope = read_scope(db, body);
    std::string type = opt_string(body, "question_type", kSingleChoice);
    if (type != kSingleChoice) fail(422, "本接口只生成选择题；情境题和实验题请使用批量情境出题");
    int count = read_count(body, "question_count", 3, 10);
    auto [texts, topic] = scope_texts(db, scope);
    json out = json::array();
    // Each generated question is stored as public (no owner) with origin generated under the
    // scope. It is then read back, so the reply shows the stored form with its id.
    for (auto& q : generate_choice(texts, topic, count, fresh_seed()))
      out.push_back(question_record(db, insert_question(db, q, std::nullopt, scope, "generated")));
    c.reply(json{{"success", true},
                 {"questions", out},
                 {"generator", "local_rule_based"},
                 {"message", "已由本地规则出题器生成 " + std::to_string(out.size()) + " 道选择题"}});
  });

  ctx.post(R"(/api/v1/question/generate-scenario-batch)", [](Call& c) {
    if (!c.optional_user()) c.ctx.limit_rate(c, WriteKind::BankGeneration);
    json body = c.body();
    Db& db = c.ctx.db;
    Scope scope = read_scope(db, body);
    std::string type = opt_string(body, "question_type", kScenario);
    if (type != kScenario && type != kExperiment) fail(422, "question_type 只能是“情境题”或“实验题”");
    std::string sub_type = opt_string(body, "sub_question_type", kSingleChoice);
    if (sub_type != kSingleChoice) fail(422, "小题目前只支持选择题");
    int count = read_count(body, "question_count", 3, 10);
    // Both counts default to 3. A batch takes 1 to 10 parents with 1 to 6 sub-questions each.
    int subs = read_count(body, "sub_question_count", 3, 6);
    auto [texts, topic] = scope_texts(db, scope);
    json ids = json::array();
    // Unlike the single-choice route, this one returns only the parents' ids.
    for (auto& q : generate_scenarios(texts, topic, type, count, subs, fresh_seed()))
      ids.push_back(insert_question(db, q, std::nullopt, scope, "generated"));
    c.reply(json{{"success", true},
                 {"parent_question_ids", ids},
                 {"generator", "local_rule_based"},
                 {"message", "已由本地规则出题器生成 " + std::to_string(ids.size()) + " 道" + type}});
  });
}

}  // namespace lumora::service

namespace lumora::service {

namespace {

// Builds a question from the compact seed keys: t is type, c content, o option list, a answer, x
// analysis and s sub-questions. True/false questions always get two fixed options, and an o list
// is lettered in order, so three entries become A, B and C. When s is present, the parent scores 0
// and its answer points to the sub-questions. Those are built recursively with empty titles.
NewQuestion seed_question(const json& j, const std::string& lesson) {
  NewQuestion q;
  q.type = j.at("t").get<std::string>();
  q.content = j.at("c").get<std::string>();
  q.title = lesson + " · " + q.type;
  if (q.type == kTrueFalse) {
    q.options = json{{"A", "正确"}, {"B", "错误"}};
  } else if (j.contains("o")) {
    q.options = json::object();
    size_t i = 0;
    for (const auto& o : j["o"]) q.options[std::string(1, static_cast<char>('A' + i++))] = o;
  }
  q.answer = j.value("a", "");
  q.analysis = j.value("x", "");
  if (j.contains("s")) {
    q.score = 0;
    q.answer = "见各小题";
    for (const auto& s : j["s"]) {
      NewQuestion sub = seed_question(s, lesson);
      sub.title = "";
      q.subs.push_back(std::move(sub));
    }
  }
  return q;
}

}  // namespace

// Demo bank: textbooks, units, lessons with key points, and their questions.
void seed_bank(ServiceContext& ctx) {
  Db& db = ctx.db;
  // Seeds only into an empty textbooks table, so a restart does not duplicate the bank.
  if (db.scalar("SELECT COUNT(*) FROM textbooks") > 0) return;
  json data = json::parse(seed_asset("bank.json"));
  // All inserts run inside one db.transaction call. Positions count from 1 in file order at each
  // level, and key_points is stored as JSON text, defaulting to an empty array.
  db.transaction([&] {
    int64_t tpos = 0;
    for (const auto& t : data) {
      int64_t tid = db.insert("INSERT INTO textbooks(name, grade, position) VALUES (?,?,?)",
                              {t["name"].get<std::string>(), t.value("grade", ""), ++tpos});
      int64_t upos = 0;
      for (const auto& u : t["units"]) {
        int64_t uid = db.insert("INSERT INTO units(textbook_id, name, position) VALUES (?,?,?)",
                                {tid, u["name"].get<std::string>(), ++upos});
        int64_t lpos = 0;
        for (const auto& l : u["lessons"]) {
          std::string name = l["name"];
          int64_t lid = db.insert("INSERT INTO lessons(unit_id, name, position, key_points) VALUES (?,?,?,?)",
                                  {uid, name, ++lpos, l.value("kp", json::array()).dump()});
          // Every seeded question is public, gets origin bank, and is scoped to its textbook, unit
          // and lesson.
          for (const auto& q : l.value("q", json::array()))
            insert_question(db, seed_question(q, name), std::nullopt, Scope{tid, uid, lid}, "bank");
        }
      }
    }
  });
}

}  // namespace lumora::service
