#pragma once
// What every route module sees: settings, the database, the data folder, and
// a thin layer over cpp-httplib that turns thrown ApiErrors into JSON answers
// with a Chinese `detail`.
#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "api_error.h"
#include "db.h"
#include "json_body.h"
#include "rate_limit.h"

namespace lumora::service {

struct Settings {
  std::string host = "127.0.0.1";
  int port = 8750;                   // 0: any free port (printed at start)
  int listen_fd = -1;                // a listening socket passed in by the service manager: served instead of binding
  std::filesystem::path data_dir;    // database + files
  std::string public_url;            // base address in links we hand out; empty: the listening address
  // Peer addresses that count as the teacher's own computer; empty: loopback.
  std::vector<std::string> local_peers;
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

// Bodies of JSON routes (and of any request to a route without a body).
constexpr size_t kMaxJsonBodyBytes = 2u << 20;
// How far past its limit a refused body is still read before answering.
constexpr size_t kRefusedBodyDrainBytes = 4u << 20;
// Room for the multipart frame around an uploaded file.
constexpr size_t kMultipartSlackBytes = 1u << 20;

// A session ends after this long without use.
constexpr int64_t kSessionIdleSeconds = 30LL * 24 * 3600;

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

  // Base address for links we hand out: --public-url, else the address the
  // service listens on (never the client's Host header).
  std::string base_url() const;
  // The address this request reached the service on, whatever --public-url
  // says: for links that go back only to whoever asked.
  std::string reached_url() const;

  // Does the request come from the teacher's own computer?
  bool from_local_peer() const;
  std::string peer() const { return req.remote_addr; }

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
  // Routes with a body read at most `max_body` bytes of it (JSON bodies by
  // default; uploads pass their own limit plus room for the multipart frame).
  void get(const std::string& pattern, RouteHandler h);
  void post(const std::string& pattern, RouteHandler h, size_t max_body = kMaxJsonBodyBytes);
  void put(const std::string& pattern, RouteHandler h, size_t max_body = kMaxJsonBodyBytes);
  void patch(const std::string& pattern, RouteHandler h, size_t max_body = kMaxJsonBodyBytes);
  void del(const std::string& pattern, RouteHandler h);

  // The body limit of the route a request goes to (kMaxJsonBodyBytes for
  // routes without a body), and whether any route takes a body there.
  size_t body_limit(const std::string& method, const std::string& path, bool* routed = nullptr) const;
  // 413 before reading: a Content-Length above the route's limit, or a
  // chunked body where no route takes one. True when it answered.
  bool refuse_oversized(const httplib::Request& req, httplib::Response& res) const;

  // Folder for stored files (created on demand): DATA/files/<area>.
  std::filesystem::path files_dir(const std::string& area) const;
  // Writes bytes under DATA/files/<area>/ with a generated name; returns the
  // file name (never derived from client input except for a checked extension).
  std::string store_file(const std::string& area, const std::string& bytes, const std::string& ext) const;
  // Removes DATA/files/<area>/<name> if it is a generated name; ignores absence.
  void remove_file(const std::string& area, const std::string& name) const;

  // 429 when a stranger (not this computer) writes too often without login.
  void limit_rate(const Call& c, WriteKind kind);
  RateLimiter rate_limiter;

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

 private:
  struct BodyRoute {
    std::string method;
    std::regex pattern;
    size_t max_body;
  };
  void add_body_route(const char* method, const std::string& pattern, RouteHandler h, size_t max_body);
  std::vector<BodyRoute> body_routes_;
};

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
