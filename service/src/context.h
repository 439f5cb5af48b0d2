#pragma once
// What every route module sees: settings, the database, the data folder, and
// a thin layer over cpp-httplib that turns thrown ApiErrors into JSON answers
// with a Chinese `detail`.
#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db.h"

namespace lumora::service {

struct Settings {
  std::string host = "127.0.0.1";
  int port = 8750;                   // 0: any free port (printed at start)
  int listen_fd = -1;                // a listening socket passed in by the service manager: served instead of binding
  std::filesystem::path data_dir;    // database + files
  std::string public_url;            // base address in links we hand out; empty: from the request's Host
  // Origins allowed to read our answers (CORS) and to receive the login
  // message from the callback page. Loopback http(s) origins of any port are
  // always allowed as well (test pages).
  std::vector<std::string> page_origins = {"lumora://localhost"};
  size_t max_upload_bytes = 512ull * 1024 * 1024;  // whole request body
  size_t max_ppt_bytes = 200ull * 1024 * 1024;
  size_t max_video_bytes = 500ull * 1024 * 1024;
  size_t max_audio_bytes = 100ull * 1024 * 1024;
  int video_step_ms = 2000;          // how long each visible step of a lesson video analysis lasts
  int threads = 32;
};

// Thrown by handlers; becomes {"detail": ...} with the status.
struct ApiError : std::runtime_error {
  int status;
  ApiError(int s, const std::string& detail) : std::runtime_error(detail), status(s) {}
};
[[noreturn]] inline void fail(int status, const std::string& detail) { throw ApiError(status, detail); }

// A signed-in teacher.
struct User {
  int64_t id = 0;
  std::string username;
  std::string full_name;
  json profile() const;  // the profile object handed to the pages
};

struct ServiceContext;

// One request being answered.
struct Call {
  const httplib::Request& req;
  httplib::Response& res;
  ServiceContext& ctx;

  // Bearer token's user, or 401 "未登录或登录已过期，请重新登录".
  User user() const;
  std::optional<User> optional_user() const;

  // The body as a JSON object (422 when missing, malformed or not an object).
  json body() const;
  // Same, but an empty body counts as {}.
  json body_or_empty() const;

  // Regex capture i of the route pattern as a positive id (404 when it does not fit).
  int64_t id(size_t i = 1, const std::string& what = "记录") const;
  std::string capture(size_t i) const { return req.matches[static_cast<int>(i)].str(); }

  // Query parameters.
  bool has_query(const std::string& name) const { return req.has_param(name.c_str()); }
  std::string query(const std::string& name, const std::string& fallback = "") const;
  // Integer query value; 422 when present but not an integer.
  std::optional<int64_t> query_int(const std::string& name) const;

  // Multipart parts (files and plain fields alike).
  const httplib::MultipartFormData* part(const std::string& name) const;
  // A file part that must be there (422 "缺少上传文件" otherwise).
  const httplib::MultipartFormData& file_part(const std::string& name) const;
  // A plain form field, or fallback.
  std::string form(const std::string& name, const std::string& fallback = "") const;

  // Base address for links we hand out (setting, else scheme + Host header).
  std::string base_url() const;

  // Answers.
  void reply(const json& body, int status = 200) const;
  void reply_bytes(std::string bytes, const std::string& content_type,
                   const std::string& download_name = "") const;
  void reply_file(const std::filesystem::path& file, const std::string& content_type,
                  const std::string& download_name = "") const;
};

using RouteHandler = std::function<void(Call&)>;

struct ServiceContext {
  Settings settings;
  httplib::Server& server;
  Db& db;

  ServiceContext(Settings s, httplib::Server& srv, Db& d) : settings(std::move(s)), server(srv), db(d) {}

  // Route registration. Patterns are cpp-httplib regexes matched against the
  // whole path, e.g. R"(/api/v1/desktop/ppts/(\d+))".
  void get(const std::string& pattern, RouteHandler h);
  void post(const std::string& pattern, RouteHandler h);
  void put(const std::string& pattern, RouteHandler h);
  void patch(const std::string& pattern, RouteHandler h);
  void del(const std::string& pattern, RouteHandler h);

  // Folder for stored files (created on demand): DATA/files/<area>.
  std::filesystem::path files_dir(const std::string& area) const;
  // Writes bytes under DATA/files/<area>/ with a generated name; returns the
  // file name (never derived from client input except for a checked extension).
  std::string store_file(const std::string& area, const std::string& bytes, const std::string& ext) const;
  // Removes DATA/files/<area>/<name> if it is a generated name; ignores absence.
  void remove_file(const std::string& area, const std::string& name) const;

  // Is this origin allowed (CORS, login message target)?
  bool origin_allowed(const std::string& origin) const;

  RouteHandler wrap(RouteHandler h);

  // Work to do before the database closes (stop background threads). Run in
  // reverse order of registration by the Service's destructor.
  void on_shutdown(std::function<void()> fn) { shutdown_hooks.push_back(std::move(fn)); }
  void run_shutdown_hooks() {
    while (!shutdown_hooks.empty()) {
      auto fn = std::move(shutdown_hooks.back());
      shutdown_hooks.pop_back();
      fn();
    }
  }
  std::vector<std::function<void()>> shutdown_hooks;
};

// ---- JSON body fields --------------------------------------------------------
// Each answers 422 with a Chinese detail naming the field when the value is
// missing (req_*) or of the wrong type. null counts as missing for opt_*.
std::string req_string(const json& o, const char* key);
std::string opt_string(const json& o, const char* key, const std::string& fallback = "");
int64_t req_int(const json& o, const char* key);
std::optional<int64_t> opt_int(const json& o, const char* key);
double opt_number(const json& o, const char* key, double fallback);
bool opt_bool(const json& o, const char* key, bool fallback);
const json& req_array(const json& o, const char* key);
json opt_array(const json& o, const char* key);
json opt_object(const json& o, const char* key);

// ---- accounts ----------------------------------------------------------------
// A new bearer token for the user; only its hash is stored.
std::string issue_token(Db& db, int64_t user_id);

// ---- helpers ----------------------------------------------------------------
std::string random_hex(size_t bytes);   // cryptographically strong
std::string sha256_hex(const std::string& data);
std::string now_iso();                  // local time "YYYY-MM-DD HH:MM:SS"
// Lower-case extension of a client file name when it is one of `allowed`; else "".
std::string checked_extension(const std::string& filename, const std::vector<std::string>& allowed);
// PNG image of a QR code for text (libqrencode + libpng).
std::string qr_png(const std::string& text, int scale = 8, int margin = 4);
// Percent-encoding for query values.
std::string url_encode(const std::string& s);
// HTML escaping for the few pages built on the server.
std::string html_escape(const std::string& s);
// Content-Disposition header value carrying a UTF-8 file name.
std::string content_disposition(const std::string& download_name);

}  // namespace lumora::service
