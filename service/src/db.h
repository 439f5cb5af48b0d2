#pragma once
// SQLite access: one connection behind a recursive mutex. Every statement is
// prepared and every value is bound; rows come back as JSON objects keyed by
// column name (integers stay integers, NULL becomes null).
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora::service {

using json = nlohmann::ordered_json;

// A bound parameter. Implicit from the usual C++ types so calls read
// db.query("... WHERE id = ? AND owner = ?", {id, user.id}).
class Param {
 public:
  enum class Kind { Null, Int, Real, Text };
  Param(std::nullptr_t) {}
  Param(bool v) : kind_(Kind::Int), i_(v ? 1 : 0) {}
  Param(int v) : kind_(Kind::Int), i_(v) {}
  Param(long v) : kind_(Kind::Int), i_(v) {}
  Param(long long v) : kind_(Kind::Int), i_(v) {}
  Param(unsigned v) : kind_(Kind::Int), i_(v) {}
  Param(unsigned long v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
  Param(unsigned long long v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
  Param(double v) : kind_(Kind::Real), d_(v) {}
  Param(const char* v) : kind_(v ? Kind::Text : Kind::Null), s_(v ? v : "") {}
  Param(std::string v) : kind_(Kind::Text), s_(std::move(v)) {}
  Param(std::string_view v) : kind_(Kind::Text), s_(v) {}
  template <class T>
  Param(const std::optional<T>& v) : Param(nullptr) {
    if (v) *this = Param(*v);
  }
  // Stores a JSON value as its text (objects/arrays) or as the scalar.
  static Param from_json(const json& v);

  Kind kind() const { return kind_; }
  int64_t i() const { return i_; }
  double d() const { return d_; }
  const std::string& s() const { return s_; }

 private:
  Kind kind_ = Kind::Null;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
};

using Params = std::vector<Param>;

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Db {
 public:
  explicit Db(const std::filesystem::path& file);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Rows as a JSON array of objects.
  json query(std::string_view sql, const Params& params = {});
  // First row, or nullopt.
  std::optional<json> one(std::string_view sql, const Params& params = {});
  // First column of the first row as an integer (0 when there is no row).
  int64_t scalar(std::string_view sql, const Params& params = {});
  // Runs a statement; returns the number of changed rows.
  int64_t exec(std::string_view sql, const Params& params = {});
  // Runs an INSERT; returns the new row id.
  int64_t insert(std::string_view sql, const Params& params = {});

  // Runs fn inside BEGIN IMMEDIATE ... COMMIT (a SAVEPOINT when nested),
  // rolling back if it throws.
  template <class F>
  auto transaction(F&& fn) -> decltype(fn()) {
    std::lock_guard lock(mutex_);
    const std::string sp = "sp" + std::to_string(depth_);
    exec_script(depth_ == 0 ? "BEGIN IMMEDIATE" : "SAVEPOINT " + sp);
    ++depth_;
    auto finish = [&](bool ok) {
      --depth_;
      if (depth_ == 0) exec_script(ok ? "COMMIT" : "ROLLBACK");
      else exec_script(ok ? "RELEASE " + sp : "ROLLBACK TO " + sp + "; RELEASE " + sp);
    };
    try {
      if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        finish(true);
      } else {
        auto r = fn();
        finish(true);
        return r;
      }
    } catch (...) {
      finish(false);
      throw;
    }
  }

  // Unparameterised script (schema statements only).
  void exec_script(const std::string& sql);

  // Applies each module's schema steps that this database has not seen yet.
  // A module's steps are append-only: step N is the N-th statement list entry.
  void migrate(const std::string& module, const std::vector<std::string>& steps);

  std::recursive_mutex& mutex() { return mutex_; }

 private:
  // A prepared statement for sql with params bound: from the cache when this
  // text was prepared before (preparing costs more than a small query).
  sqlite3_stmt* prepare(std::string_view sql, const Params& params);
  // Hands a statement from prepare back (reset for reuse, or finalized).
  void release(sqlite3_stmt* stmt);
  struct StmtLease;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  std::recursive_mutex mutex_;
  int depth_ = 0;
};

}  // namespace lumora::service
