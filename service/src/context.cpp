/*
 * Glue between cpp-httplib and the service's handlers. Call wraps one request and response
 * together with the shared ServiceContext. It gives handlers bearer-token sessions, checked reads
 * of path, query and form values, and JSON, byte or file replies. ServiceContext registers each
 * route behind wrap(), which turns thrown errors into JSON error answers. Routes that take a body
 * go through add_body_route, which checks the login for upload routes and reads the body under a
 * size cap. refuse_oversized judges the request headers before any body is read, using the limits
 * that add_body_route recorded. The remaining functions are helpers for random names, hashing,
 * file storage, QR images and escaping.
 */
#include "context.h"

#include "peer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>

namespace lumora::service {

namespace fs = std::filesystem;

// nickname repeats full_name, and role is always "teacher".
json User::profile() const {
  return json{{"id", id}, {"username", username}, {"full_name", full_name}, {"nickname", full_name},
              {"role", "teacher"}};
}

// ---- Call ---------------------------------------------------------------------

std::optional<User> Call::optional_user() const {
  std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // The <= comparison rejects a bare "Bearer " with nothing after it before substr runs.
  if (auth.size() <= prefix.size() || auth.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string token = auth.substr(prefix.size());
  while (!token.empty() && token.back() == ' ') token.pop_back();
  if (token.empty()) return std::nullopt;
  // Sessions are looked up by the SHA-256 of the token, so the table holds only the hash and never
  // the token itself.
  const std::string hash = sha256_hex(token);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  auto row = ctx.db.one(
      "SELECT u.id, u.username, u.full_name, s.last_used FROM sessions s JOIN users u ON u.id = s.user_id "
      "WHERE s.token_hash = ?",
      {hash});
  if (!row) return std::nullopt;
  // A missing or non-integer last_used counts as 0, meaning last used at the epoch, so the idle
  // check below removes that session.
  int64_t last_used = (*row)["last_used"].is_number_integer() ? (*row)["last_used"].get<int64_t>() : 0;
  if (now - last_used > kSessionIdleSeconds) {
    // An expired session row is deleted, so later requests with that token stop at the lookup
    // above.
    ctx.db.exec("DELETE FROM sessions WHERE token_hash = ?", {hash});
    return std::nullopt;
  }
  // Writing on every read would serialise reads behind the database lock;
  // a minute of precision is plenty for a 30-day limit.
  if (now - last_used > 60) ctx.db.exec("UPDATE sessions SET last_used = ? WHERE token_hash = ?", {now, hash});
  return User{(*row)["id"].get<int64_t>(), (*row)["username"].get<std::string>(),
              (*row)["full_name"].get<std::string>()};
}

User Call::user() const {
  auto u = optional_user();
  if (!u) {
    // The two messages differ on purpose: no header at all means the user never logged in, while a
    // header that fails means the session is unknown or has expired.
    if (req.get_header_value("Authorization").empty()) fail(401, "未登录，请先扫码登录");
    fail(401, "登录已失效，请重新扫码登录");
  }
  return *u;
}

json Call::body() const { return parse_json_object(req.body); }

json Call::body_or_empty() const {
  // An empty or white-space-only body counts as {} instead of a parse error. Any other body must
  // parse as a JSON object.
  bool blank = std::all_of(req.body.begin(), req.body.end(), [](unsigned char c) { return std::isspace(c); });
  return blank ? json::object() : body();
}

int64_t Call::id(size_t i, const std::string& what) const {
  std::string s = capture(i);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Only a whole positive decimal number is accepted. "12abc", "0", "-3" and values past int64 all
  // answer 404 as a missing item, not as a bad request.
  if (ec != std::errc() || p != s.data() + s.size() || v <= 0) fail(404, what + "不存在");
  return v;
}

std::string Call::query(const std::string& name, const std::string& fallback) const {
  return req.has_param(name.c_str()) ? req.get_param_value(name.c_str()) : fallback;
}

std::optional<int64_t> Call::query_int(const std::string& name) const {
  if (!has_query(name)) return std::nullopt;
  std::string s = query(name);
  // An empty value such as "?page=" is treated as absent. A non-empty value that is not an integer
  // answers 422.
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) fail(422, "参数 " + name + " 应为整数");
  return v;
}

const httplib::MultipartFormData* Call::part(const std::string& name) const {
  auto it = req.files.find(name);
  return it == req.files.end() ? nullptr : &it->second;
}

const httplib::MultipartFormData& Call::file_part(const std::string& name) const {
  if (!req.is_multipart_form_data()) fail(422, "请以 multipart/form-data 方式上传文件");
  const auto* p = part(name);
  // An empty upload part is treated the same as a missing one.
  if (!p || p->content.empty()) fail(422, "缺少上传文件（字段 " + name + "）");
  return *p;
}

std::string Call::form(const std::string& name, const std::string& fallback) const {
  const auto* p = part(name);
  // A multipart part with that name takes precedence over a query or form parameter of the same
  // name.
  if (p) return p->content;
  return req.has_param(name.c_str()) ? req.get_param_value(name.c_str()) : fallback;
}

std::string Call::base_url() const {
  if (!ctx.settings.public_url.empty()) return ctx.settings.public_url;
  return reached_url();
}

std::string Call::reached_url() const {
  // Listening on every interface: the address this request reached us on
  // (chosen by the network, not written by the client).
  std::string host = ctx.settings.host;
  if (host.empty() || host == "0.0.0.0" || host == "::") host = req.local_addr.empty() ? "127.0.0.1" : req.local_addr;
  // The IPv4-mapped prefix is stripped only when a dotted address follows it. Otherwise the value
  // stays IPv6 and gets brackets below.
  if (host.rfind("::ffff:", 0) == 0 && host.find('.') != std::string::npos) host = host.substr(7);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(ctx.settings.port);
}

bool Call::from_local_peer() const {
  if (is_local_peer(req.remote_addr, ctx.settings.local_peers)) return true;
  // A page of this computer that uses its network address comes from that
  // same address; no other machine can.
  return ctx.settings.local_peers.empty() && !req.remote_addr.empty() && req.remote_addr == req.local_addr;
}

void Call::reply(const json& body, int status) const {
  res.status = status;
  // The replace handler makes invalid UTF-8 in a string come out as U+FFFD instead of throwing
  // during dump.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
}

void Call::reply_bytes(std::string bytes, const std::string& content_type, const std::string& download_name) const {
  // With a Range request the status is left to cpp-httplib, which then
  // answers 206 with the asked part (video seeking).
  res.status = req.ranges.empty() ? 200 : -1;
  if (!download_name.empty()) res.set_header("Content-Disposition", content_disposition(download_name));
  res.set_content(std::move(bytes), content_type.c_str());
}

void Call::reply_file(const fs::path& file, const std::string& content_type, const std::string& download_name) const {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail(404, "文件不存在或已被删除");
  // The whole file is read into memory before replying. A file that vanishes after opening simply
  // gives a short body.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  reply_bytes(std::move(bytes), content_type, download_name);
}

// ---- ServiceContext -----------------------------------------------------------

namespace {
json error_body(const std::string& detail) { return json{{"detail", detail}}; }

void set_error(httplib::Response& res, int status, const std::string& detail) {
  res.status = status;
  res.set_content(error_body(detail).dump(), "application/json; charset=utf-8");
}
}  // namespace

RouteHandler ServiceContext::wrap(RouteHandler h) {
  // The catch order matters: ApiError comes first so its own status survives. Client JSON of the
  // wrong type gives 422, database failures give 503 with no internal detail, and anything else
  // gives 400.
  return [h = std::move(h)](Call& c) {
    try {
      h(c);
    } catch (const ApiError& e) {
      set_error(c.res, e.status, e.what());
    } catch (const json::exception& e) {
      // Reading a field of the wrong type out of client JSON.
      set_error(c.res, 422, std::string("请求数据格式不正确：") + e.what());
    } catch (const DbError& e) {
      set_error(c.res, 503, "数据存储暂时不可用，请稍后重试");
    } catch (const std::exception& e) {
      set_error(c.res, 400, std::string("请求无法处理：") + e.what());
    } catch (...) {
      set_error(c.res, 400, "请求无法处理");
    }
  };
}

void ServiceContext::get(const std::string& pattern, RouteHandler h) {
  auto w = wrap(std::move(h));
  // A fresh Call is built for each request. The lambda captures this, so the ServiceContext must
  // outlive the server's handling of requests.
  server.Get(pattern, [this, w](const httplib::Request& req, httplib::Response& res) {
    Call c{req, res, *this};
    w(c);
  });
}

void ServiceContext::del(const std::string& pattern, RouteHandler h) {
  auto w = wrap(std::move(h));
  server.Delete(pattern, [this, w](const httplib::Request& req, httplib::Response& res) {
    Call c{req, res, *this};
    w(c);
  });
}

void ServiceContext::post(const std::string& pattern, RouteHandler h, size_t max_body) {
  add_body_route("POST", pattern, std::move(h), max_body);
}
void ServiceContext::put(const std::string& pattern, RouteHandler h, size_t max_body) {
  add_body_route("PUT", pattern, std::move(h), max_body);
}
void ServiceContext::patch(const std::string& pattern, RouteHandler h, size_t max_body) {
  add_body_route("PATCH", pattern, std::move(h), max_body);
}

namespace {

std::string too_large_detail(size_t limit) {
  // Whole mebibytes or kibibytes, rounded down. For example, a 5 MiB limit prints "5 MB", and 1.5
  // MiB also prints "1 MB".
  if (limit >= (1u << 20)) return "请求内容过大：此处最多接受 " + std::to_string(limit >> 20) + " MB";
  return "请求内容过大：此处最多接受 " + std::to_string(limit >> 10) + " KB";
}

void refuse(httplib::Response& res, size_t limit) {
  set_error(res, 413, too_large_detail(limit));
  // The rest of the body is never read, so the connection cannot carry
  // another request.
  res.set_header("Connection", "close");
}

enum class BodyRead { Complete, TooLarge, Broken };

// Reads the body (or the multipart parts) into the request, stopping at
// `limit` bytes whatever the framing (Content-Length or chunked).
BodyRead read_bounded(httplib::Request& req, const httplib::ContentReader& reader, size_t limit, size_t drain) {
  size_t total = 0;
  bool over = false;
  // Past the limit the body is still read (and dropped) for a while: a client
  // still sending when the connection closes sees a reset, not the answer.
  auto count = [&](size_t n) {
    total += n;
    if (total > limit) over = true;
    // Returning false makes the reader stop. Example: with limit 1000 and drain 4096, reading
    // continues at 5000 bytes (4000 over the limit) and stops at 5200 (4200 over). A drain of 0
    // stops at the first byte over the limit.
    return total - std::min(total, limit) <= drain;
  };
  bool complete;
  if (req.is_multipart_form_data()) {
    httplib::MultipartFormData* current = nullptr;
    complete = reader(
        [&](const httplib::MultipartFormData& part) {
          // Each part header adds an entry, and later data chunks are appended to the most
          // recently announced part.
          current = &req.files.emplace(part.name, part)->second;
          return true;
        },
        [&](const char* data, size_t n) {
          if (!count(n)) return false;
          // Data that arrives before any part header is counted but not kept, and nothing is kept
          // once the limit is passed.
          if (current && !over) current->content.append(data, n);
          return true;
        });
  } else {
    complete = reader([&](const char* data, size_t n) {
      if (!count(n)) return false;
      if (!over) req.body.append(data, n);
      return true;
    });
  }
  // Being over the limit wins over being broken, so a body cut off after passing the limit still
  // answers 413.
  if (over) return BodyRead::TooLarge;
  return complete ? BodyRead::Complete : BodyRead::Broken;
}

}  // namespace

void ServiceContext::add_body_route(const char* method, const std::string& pattern, RouteHandler h,
                                    size_t max_body) {
  // The route is recorded so that refuse_oversized can find its limit from the method and path
  // before any body is read.
  body_routes_.push_back({method, std::regex(pattern), max_body});
  auto w = wrap(std::move(h));
  auto handler = [this, w, max_body](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
    // Uploads (bodies beyond JSON size) all need a teacher: a stranger's
    // hundreds of megabytes are not read only to be refused afterwards.
    if (max_body > kMaxJsonBodyBytes) {
      Call who{req, res, *this};
      if (!who.optional_user()) {
        set_error(res, 401, req.get_header_value("Authorization").empty() ? "未登录，请先扫码登录"
                                                                           : "登录已失效，请重新扫码登录");
        res.set_header("Connection", "close");
        return;
      }
    }
    // cpp-httplib hands the request over as const; it is ours to fill here.
    auto& mutable_req = const_cast<httplib::Request&>(req);
    // The route's own maximum is further capped by the server-wide max_upload_bytes setting.
    const size_t limit = std::min(max_body, settings.max_upload_bytes);
    // A chunked body has no announced end to drain to.
    const bool chunked = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    switch (read_bounded(mutable_req, reader, limit, chunked ? 0 : kRefusedBodyDrainBytes)) {
      case BodyRead::TooLarge:
        refuse(res, limit);
        return;
      case BodyRead::Broken:
        // Cut off or malformed: nothing of it is used.
        set_error(res, 400, "请求内容不完整或格式错误，请重试");
        res.set_header("Connection", "close");
        return;
      case BodyRead::Complete:
        break;
    }
    // Clearing the status lets the handler or cpp-httplib choose the status, as reply_bytes relies
    // on for ranges.
    res.status = -1;  // the reader's own status for a stopped read is not ours
    Call c{req, res, *this};
    w(c);
  };
  // Only POST, PUT and PATCH are passed in, so any method that is not POST or PUT becomes PATCH.
  if (std::string(method) == "POST") server.Post(pattern, handler);
  else if (std::string(method) == "PUT") server.Put(pattern, handler);
  else server.Patch(pattern, handler);
}

size_t ServiceContext::body_limit(const std::string& method, const std::string& path, bool* routed) const {
  for (const auto& r : body_routes_) {
    // Routes are checked in registration order, and the first whose method and whole-path pattern
    // match gives the limit.
    if (r.method == method && std::regex_match(path, r.pattern)) {
      if (routed) *routed = true;
      return r.max_body;
    }
  }
  if (routed) *routed = false;
  // A path with no body route gets the JSON-sized limit.
  return kMaxJsonBodyBytes;
}

bool ServiceContext::refuse_oversized(const httplib::Request& req, httplib::Response& res) const {
  const bool chunked = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
  if (chunked) {
    // Only routes reading through a bounded reader may get a chunked body.
    bool routed = false;
    size_t limit = std::min(body_limit(req.method, req.path, &routed), settings.max_upload_bytes);
    // A chunked body to a body route is left for read_bounded to cut off. Chunked bodies to any
    // other path are refused with 413.
    if (routed) return false;
    refuse(res, limit);
    return true;
  }
  if (!req.has_header("Content-Length")) return false;
  const std::string value = req.get_header_value("Content-Length");
  uint64_t length = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  // A value that is not a plain unsigned decimal, such as "-1", "10 " or one past uint64, is
  // answered 400, and the connection is closed because its framing is unknown.
  if (ec != std::errc() || p != value.data() + value.size()) {
    set_error(res, 400, "请求头 Content-Length 不正确");
    res.set_header("Connection", "close");
    return true;
  }
  // --max-upload-mb caps every request; every route takes a JSON-sized body,
  // so only larger ones need the lookup.
  const size_t cap = settings.max_upload_bytes;
  // Example: a 2 KB JSON post is allowed here without a route lookup, whatever the route.
  if (length <= std::min(kMaxJsonBodyBytes, cap)) return false;
  bool routed = false;
  size_t limit = std::min(body_limit(req.method, req.path, &routed), cap);
  if (length <= limit) return false;
  // A little too much is read and dropped by the route's reader so the client
  // gets the answer; only far larger bodies are refused unread.
  if (routed && length - limit <= kRefusedBodyDrainBytes) return false;
  refuse(res, limit);
  return true;
}

fs::path ServiceContext::files_dir(const std::string& area) const {
  fs::path dir = settings.data_dir / "files" / area;
  // The folder is created on each call, so storing works even after the data folder has been
  // cleared.
  fs::create_directories(dir);
  return dir;
}

std::string ServiceContext::store_file(const std::string& area, const std::string& bytes, const std::string& ext) const {
  // 16 random bytes give 32 lowercase hex digits, which is the shape remove_file accepts.
  std::string name = random_hex(16) + (ext.empty() ? "" : "." + ext);
  fs::path target = files_dir(area) / name;
  fs::path tmp = target;
  // Writing to a .part file and then renaming it means the final name never refers to a
  // half-written file.
  tmp += ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      fail(507, "保存上传文件失败：磁盘空间不足或不可写");
    }
  }
  fs::rename(tmp, target);
  return name;
}

void ServiceContext::remove_file(const std::string& area, const std::string& name) const {
  static const std::regex generated(R"(^[0-9a-f]{32}(\.[a-z0-9]{1,8})?$)");
  // Any name not of the shape store_file produces is ignored without error, so path separators and
  // ".." never reach fs::remove.
  if (!std::regex_match(name, generated)) return;
  std::error_code ec;
  fs::remove(settings.data_dir / "files" / area / name, ec);
}

void ServiceContext::limit_rate(const Call& c, WriteKind kind) {
  // Requests from local peers are never rate-limited.
  if (c.from_local_peer()) return;
  // The steady clock gives monotonic seconds, so changing the wall clock cannot reset or extend a
  // limit.
  double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (!rate_limiter.allow(c.peer(), kind, now)) fail(429, "操作过于频繁，请稍后再试");
}

bool ServiceContext::origin_allowed(const std::string& origin) const {
  if (std::find(settings.page_origins.begin(), settings.page_origins.end(), origin) != settings.page_origins.end())
    return true;
  static const std::regex loopback(R"(^https?://(localhost|127\.0\.0\.1|\[::1\])(:\d{1,5})?$)");
  return std::regex_match(origin, loopback);
}

// ---- helpers ------------------------------------------------------------------

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  // RAND_bytes returns 1 only on success, and any other result throws instead of returning weak
  // bytes.
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) throw std::runtime_error("随机数生成失败");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : buf) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-256 sets len to 32, so the result is 64 hex digits.
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

std::string now_iso() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  // The time is local with no zone suffix, for example "2024-01-02 03:04:05" in shape.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string checked_extension(const std::string& filename, const std::vector<std::string>& allowed) {
  auto dot = filename.rfind('.');
  // Only the text after the last dot counts, lowercased. For example, "Deck.PPTX" with {"pptx"}
  // gives "pptx", "a.tar.gz" gives "gz", and a name with no dot or a disallowed extension gives
  // "".
  if (dot == std::string::npos) return "";
  std::string ext = filename.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(allowed.begin(), allowed.end(), ext) != allowed.end() ? ext : "";
}

namespace {
void png_append(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), len);
}
void png_flush_noop(png_structp) {}
}  // namespace

std::string qr_png(const std::string& text, int scale, int margin) {
  // Version 0 lets libqrencode pick the smallest symbol that fits, at error-correction level M.
  QRcode* qr = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  if (!qr) throw std::runtime_error("二维码生成失败");
  const int n = qr->width;
  // Example: 25 modules, margin 4 and scale 8 give (25 + 2*4) * 8 = 264 pixels per side.
  const int size = (n + 2 * margin) * scale;
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    QRcode_free(qr);
    throw std::runtime_error("二维码图片生成失败");
  }
  std::vector<png_byte> row(static_cast<size_t>(size));
  // libpng reports write errors by longjmp back to this point. Both structures and the QR code are
  // freed before throwing.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    QRcode_free(qr);
    throw std::runtime_error("二维码图片生成失败");
  }
  png_set_write_fn(png, &out, png_append, png_flush_noop);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y) {
    int my = y / scale - margin;
    for (int x = 0; x < size; ++x) {
      int mx = x / scale - margin;
      // The low bit of each module byte marks it dark. Pixels in the margin fall outside 0..n-1
      // and stay white.
      bool dark = mx >= 0 && my >= 0 && mx < n && my < n && (qr->data[my * n + mx] & 1);
      row[static_cast<size_t>(x)] = dark ? 0 : 255;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  QRcode_free(qr);
  return out;
}

std::string url_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Only letters, digits and "-_.~" pass through. Every other byte, including each byte of a
    // UTF-8 character, becomes %XX in uppercase hex.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string content_disposition(const std::string& download_name) {
  std::string ascii;
  for (unsigned char c : download_name)
    ascii.push_back((c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? static_cast<char>(c) : '_');
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + url_encode(download_name);
}

}  // namespace lumora::service
