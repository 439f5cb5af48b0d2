/*
 * Wraps one SQLite connection behind a recursive mutex. query, scalar, exec and insert take the
 * lock, get a bound statement from prepare, and hand it back through a StmtLease, so it is reset
 * however the call ends; one goes through query. Statements are cached by their SQL text up to a
 * bound, and a statement that is not in the cache is finalized on release. migrate and transaction
 * build on exec and exec_script while holding the same lock, which is why it must be recursive.
 */
#include "db.h"

namespace lumora::service {

// Booleans bind as 1 or 0 and integers as Int; any other number binds as Real. Objects and arrays
// are stored as their dumped JSON text.
Param Param::from_json(const json& v) {
  if (v.is_null()) return Param(nullptr);
  if (v.is_boolean()) return Param(v.get<bool>());
  if (v.is_number_integer()) return Param(v.get<int64_t>());
  if (v.is_number()) return Param(v.get<double>());
  if (v.is_string()) return Param(v.get<std::string>());
  return Param(v.dump());
}

namespace {
// Statements kept prepared; the texts are the program's own (values are
// always bound), so the set is small, but a bound keeps it so.
constexpr size_t kMaxCachedStatements = 512;
}  // namespace

// Ties a statement from prepare to the scope of one call, so a thrown DbError while stepping still
// resets or finalizes it.
struct Db::StmtLease {
  Db& db;
  sqlite3_stmt* s;
  ~StmtLease() { db.release(s); }
};

Db::Db(const std::filesystem::path& file) {
  // FULLMUTEX opens the handle in serialized mode, on top of the class's own lock.
  if (sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // The error text is read before sqlite3_close frees the handle; a null handle means SQLite
    // could not even allocate one.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("cannot open database " + file.string() + ": " + msg);
  }
  // Lock waits on the file give up after 5000 ms instead of failing at once.
  sqlite3_busy_timeout(db_, 5000);
  exec_script("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
  // Holds one row per applied (module, step) pair and is read and written by migrate.
  exec_script(
      "CREATE TABLE IF NOT EXISTS schema_migrations ("
      " module TEXT NOT NULL, step INTEGER NOT NULL, applied_at TEXT NOT NULL DEFAULT (datetime('now')),"
      " PRIMARY KEY (module, step))");
}

Db::~Db() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

void Db::release(sqlite3_stmt* stmt) {
  // Cached statements stay prepared; reset also ends any open read.
  sqlite3_reset(stmt);
  // Clearing the bindings leaves no value from this call on a cached statement that the next
  // caller reuses.
  sqlite3_clear_bindings(stmt);
  std::string_view sql = sqlite3_sql(stmt) ? sqlite3_sql(stmt) : "";
  auto it = cache_.find(std::string(sql));
  // A statement is kept only when it is the very one cached under its text; busy duplicates and
  // statements prepared after the cache filled are finalized here.
  if (it == cache_.end() || it->second != stmt) sqlite3_finalize(stmt);
}

void Db::exec_script(const std::string& sql) {
  std::lock_guard lock(mutex_);
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw DbError(msg);
  }
}

sqlite3_stmt* Db::prepare(std::string_view sql, const Params& params) {
  sqlite3_stmt* stmt = nullptr;
  std::string key(sql);
  auto it = cache_.find(key);
  // A cached statement still stepping (for example one whose rows are being read by an outer call)
  // cannot be rebound, so a second copy is prepared instead.
  if (it != cache_.end() && !sqlite3_stmt_busy(it->second)) {
    stmt = it->second;
  } else {
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK)
      throw DbError(std::string(sqlite3_errmsg(db_)) + " in: " + key);
    // Only a text not yet cached is added; while the map holds kMaxCachedStatements entries, new
    // texts stay uncached and are finalized after use.
    if (it == cache_.end() && cache_.size() < kMaxCachedStatements) cache_.emplace(std::move(key), stmt);
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    // SQLite numbers placeholders from 1, so params[0] fills the first "?".
    int idx = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    switch (p.kind()) {
      case Param::Kind::Null: rc = sqlite3_bind_null(stmt, idx); break;
      case Param::Kind::Int: rc = sqlite3_bind_int64(stmt, idx, p.i()); break;
      case Param::Kind::Real: rc = sqlite3_bind_double(stmt, idx, p.d()); break;
      case Param::Kind::Text:
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the Param may be destroyed before the
        // statement is stepped.
        rc = sqlite3_bind_text(stmt, idx, p.s().data(), static_cast<int>(p.s().size()), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) {
      std::string msg = sqlite3_errmsg(db_);
      // The statement is handed back before throwing so a cached one is not left with partial
      // bindings.
      release(stmt);
      throw DbError("bind failed: " + msg);
    }
  }
  return stmt;
}

json Db::query(std::string_view sql, const Params& params) {
  std::lock_guard lock(mutex_);
  StmtLease g{*this, prepare(sql, params)};
  json rows = json::array();
  // Each row becomes an object keyed by column name in column order; columns sharing a name keep
  // the value of the later one.
  int n = sqlite3_column_count(g.s);
  for (;;) {
    int rc = sqlite3_step(g.s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw DbError(sqlite3_errmsg(db_));
    json row = json::object();
    for (int c = 0; c < n; ++c) {
      const char* name = sqlite3_column_name(g.s, c);
      switch (sqlite3_column_type(g.s, c)) {
        case SQLITE_INTEGER: row[name] = static_cast<int64_t>(sqlite3_column_int64(g.s, c)); break;
        case SQLITE_FLOAT: row[name] = sqlite3_column_double(g.s, c); break;
        case SQLITE_NULL: row[name] = nullptr; break;
        default: {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(g.s, c));
          // Text and blob columns both become strings of exactly sqlite3_column_bytes bytes, so
          // embedded zero bytes are kept.
          row[name] = std::string(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(g.s, c)));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<json> Db::one(std::string_view sql, const Params& params) {
  json rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  // Runs the whole query and keeps row 0, so later rows are read and dropped.
  return rows[0];
}

int64_t Db::scalar(std::string_view sql, const Params& params) {
  std::lock_guard lock(mutex_);
  StmtLease g{*this, prepare(sql, params)};
  int rc = sqlite3_step(g.s);
  // Only the first row is read; a NULL value there also gives 0, the same as no row at all.
  if (rc == SQLITE_ROW) return sqlite3_column_int64(g.s, 0);
  if (rc == SQLITE_DONE) return 0;
  throw DbError(sqlite3_errmsg(db_));
}

int64_t Db::exec(std::string_view sql, const Params& params) {
  std::lock_guard lock(mutex_);
  StmtLease g{*this, prepare(sql, params)};
  int rc;
  // Rows a statement returns are stepped through and ignored until SQLite reports the end.
  while ((rc = sqlite3_step(g.s)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) throw DbError(sqlite3_errmsg(db_));
  // sqlite3_changes counts rows changed by the last finished INSERT, UPDATE or DELETE on this
  // connection.
  return sqlite3_changes(db_);
}

int64_t Db::insert(std::string_view sql, const Params& params) {
  std::lock_guard lock(mutex_);
  // Holding the lock across exec and the rowid read keeps another thread's insert from landing in
  // between.
  exec(sql, params);
  return sqlite3_last_insert_rowid(db_);
}

void Db::migrate(const std::string& module, const std::vector<std::string>& steps) {
  std::lock_guard lock(mutex_);
  // Step numbers start at 1: with three steps and rows recorded for steps 1 and 2, only steps[2]
  // runs, as step 3.
  for (size_t i = 0; i < steps.size(); ++i) {
    int64_t step = static_cast<int64_t>(i + 1);
    if (scalar("SELECT COUNT(*) FROM schema_migrations WHERE module = ? AND step = ?", {module, step}) > 0)
      continue;
    // A step and its schema_migrations row commit together; if the step throws, both roll back and
    // the step runs again on the next migrate call.
    transaction([&] {
      exec_script(steps[i]);
      exec("INSERT INTO schema_migrations(module, step) VALUES (?, ?)", {module, step});
    });
  }
}

}  // namespace lumora::service
