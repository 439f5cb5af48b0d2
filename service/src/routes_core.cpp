// Accounts, sessions and the tiny health answers.
#include "context.h"

namespace lumora::service {

std::vector<std::string> schema_core() {
  return {
      "CREATE TABLE users ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " username TEXT NOT NULL UNIQUE,"
      " full_name TEXT NOT NULL,"
      " created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')))",
      // Only a hash of each bearer token is kept.
      "CREATE TABLE sessions ("
      " token_hash TEXT PRIMARY KEY,"
      " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
      " created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')))",
      // Unix seconds of the last request made with the session (idle expiry).
      "ALTER TABLE sessions ADD COLUMN last_used INTEGER;"
      "UPDATE sessions SET last_used = CAST(strftime('%s','now') AS INTEGER);",
  };
}

void register_core_routes(ServiceContext& ctx) {
  // Constant tiny answer: liveness checks and the benchmark's floor.
  ctx.get(R"(/api/v1/ping)", [](Call& c) { c.reply(json{{"ok", true}}); });
  ctx.get(R"(/)", [](Call& c) {
    c.reply(json{{"service", "lumora-service"}, {"ok", true}});
  });
}

}  // namespace lumora::service
