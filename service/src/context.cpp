#include "context.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <fstream>
#include <regex>

namespace lumora::service {

namespace fs = std::filesystem;

json User::profile() const {
  return json{{"id", id}, {"username", username}, {"full_name", full_name}, {"nickname", full_name},
              {"role", "teacher"}};
}

// ---- Call ---------------------------------------------------------------------

std::optional<User> Call::optional_user() const {
  std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (auth.size() <= prefix.size() || auth.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string token = auth.substr(prefix.size());
  while (!token.empty() && token.back() == ' ') token.pop_back();
  if (token.empty()) return std::nullopt;
  auto row = ctx.db.one(
      "SELECT u.id, u.username, u.full_name FROM sessions s JOIN users u ON u.id = s.user_id "
      "WHERE s.token_hash = ?",
      {sha256_hex(token)});
  if (!row) return std::nullopt;
  return User{(*row)["id"].get<int64_t>(), (*row)["username"].get<std::string>(),
              (*row)["full_name"].get<std::string>()};
}

User Call::user() const {
  auto u = optional_user();
  if (!u) {
    if (req.get_header_value("Authorization").empty()) fail(401, "未登录，请先扫码登录");
    fail(401, "登录已失效，请重新扫码登录");
  }
  return *u;
}

json Call::body() const {
  if (req.body.empty()) fail(422, "请求体不能为空，应为 JSON 对象");
  json j = json::parse(req.body, nullptr, false);
  if (j.is_discarded()) fail(422, "请求体不是合法的 JSON");
  if (!j.is_object()) fail(422, "请求体应为 JSON 对象");
  return j;
}

json Call::body_or_empty() const {
  bool blank = std::all_of(req.body.begin(), req.body.end(), [](unsigned char c) { return std::isspace(c); });
  return blank ? json::object() : body();
}

int64_t Call::id(size_t i, const std::string& what) const {
  std::string s = capture(i);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v <= 0) fail(404, what + "不存在");
  return v;
}

std::string Call::query(const std::string& name, const std::string& fallback) const {
  return req.has_param(name.c_str()) ? req.get_param_value(name.c_str()) : fallback;
}

std::optional<int64_t> Call::query_int(const std::string& name) const {
  if (!has_query(name)) return std::nullopt;
  std::string s = query(name);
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
  if (!p || p->content.empty()) fail(422, "缺少上传文件（字段 " + name + "）");
  return *p;
}

std::string Call::form(const std::string& name, const std::string& fallback) const {
  const auto* p = part(name);
  if (p) return p->content;
  return req.has_param(name.c_str()) ? req.get_param_value(name.c_str()) : fallback;
}

std::string Call::base_url() const {
  if (!ctx.settings.public_url.empty()) return ctx.settings.public_url;
  std::string host = req.get_header_value("Host");
  // A Host header is client data: keep only host[:port] characters.
  static const std::regex ok(R"(^[A-Za-z0-9.\-]+(:\d{1,5})?$|^\[[0-9A-Fa-f:.]+\](:\d{1,5})?$)");
  if (host.empty() || !std::regex_match(host, ok))
    host = ctx.settings.host + ":" + std::to_string(ctx.settings.port);
  return "http://" + host;
}

void Call::reply(const json& body, int status) const {
  res.status = status;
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

#define LUMORA_ROUTE(METHOD, NAME)                                                          \
  void ServiceContext::NAME(const std::string& pattern, RouteHandler h) {                  \
    auto w = wrap(std::move(h));                                                             \
    server.METHOD(pattern, [this, w](const httplib::Request& req, httplib::Response& res) { \
      Call c{req, res, *this};                                                               \
      w(c);                                                                                  \
    });                                                                                      \
  }
LUMORA_ROUTE(Get, get)
LUMORA_ROUTE(Post, post)
LUMORA_ROUTE(Put, put)
LUMORA_ROUTE(Patch, patch)
LUMORA_ROUTE(Delete, del)
#undef LUMORA_ROUTE

fs::path ServiceContext::files_dir(const std::string& area) const {
  fs::path dir = settings.data_dir / "files" / area;
  fs::create_directories(dir);
  return dir;
}

std::string ServiceContext::store_file(const std::string& area, const std::string& bytes, const std::string& ext) const {
  std::string name = random_hex(16) + (ext.empty() ? "" : "." + ext);
  fs::path target = files_dir(area) / name;
  fs::path tmp = target;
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
  if (!std::regex_match(name, generated)) return;
  std::error_code ec;
  fs::remove(settings.data_dir / "files" / area / name, ec);
}

bool ServiceContext::origin_allowed(const std::string& origin) const {
  if (std::find(settings.page_origins.begin(), settings.page_origins.end(), origin) != settings.page_origins.end())
    return true;
  static const std::regex loopback(R"(^https?://(localhost|127\.0\.0\.1|\[::1\])(:\d{1,5})?$)");
  return std::regex_match(origin, loopback);
}

// ---- JSON fields --------------------------------------------------------------

namespace {
[[noreturn]] void bad_type(const char* key, const char* expected) {
  fail(422, std::string("字段 ") + key + " 应为" + expected);
}
const json* field(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}
bool int_of(const json& v, int64_t& out) {
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d == static_cast<double>(static_cast<int64_t>(d))) {
      out = static_cast<int64_t>(d);
      return true;
    }
    return false;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
  }
  return false;
}
}  // namespace

std::string req_string(const json& o, const char* key) {
  const json* v = field(o, key);
  if (!v) fail(422, std::string("缺少字段 ") + key);
  if (!v->is_string()) bad_type(key, "字符串");
  return v->get<std::string>();
}

std::string opt_string(const json& o, const char* key, const std::string& fallback) {
  const json* v = field(o, key);
  if (!v) return fallback;
  if (v->is_string()) return v->get<std::string>();
  bad_type(key, "字符串");
}

int64_t req_int(const json& o, const char* key) {
  const json* v = field(o, key);
  if (!v) fail(422, std::string("缺少字段 ") + key);
  int64_t out = 0;
  if (!int_of(*v, out)) bad_type(key, "整数");
  return out;
}

std::optional<int64_t> opt_int(const json& o, const char* key) {
  const json* v = field(o, key);
  if (!v) return std::nullopt;
  if (v->is_string() && v->get_ref<const std::string&>().empty()) return std::nullopt;
  int64_t out = 0;
  if (!int_of(*v, out)) bad_type(key, "整数");
  return out;
}

double opt_number(const json& o, const char* key, double fallback) {
  const json* v = field(o, key);
  if (!v) return fallback;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    try {
      size_t used = 0;
      double d = std::stod(v->get<std::string>(), &used);
      if (used == v->get_ref<const std::string&>().size()) return d;
    } catch (...) {
    }
  }
  bad_type(key, "数字");
}

bool opt_bool(const json& o, const char* key, bool fallback) {
  const json* v = field(o, key);
  if (!v) return fallback;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_integer()) return v->get<int64_t>() != 0;
  bad_type(key, "布尔值");
}

const json& req_array(const json& o, const char* key) {
  const json* v = field(o, key);
  if (!v) fail(422, std::string("缺少字段 ") + key);
  if (!v->is_array()) bad_type(key, "数组");
  return *v;
}

json opt_array(const json& o, const char* key) {
  const json* v = field(o, key);
  if (!v) return json::array();
  if (!v->is_array()) bad_type(key, "数组");
  return *v;
}

json opt_object(const json& o, const char* key) {
  const json* v = field(o, key);
  if (!v) return json::object();
  if (!v->is_object()) bad_type(key, "对象");
  return *v;
}

// ---- helpers ------------------------------------------------------------------

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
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
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string checked_extension(const std::string& filename, const std::vector<std::string>& allowed) {
  auto dot = filename.rfind('.');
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
  QRcode* qr = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  if (!qr) throw std::runtime_error("二维码生成失败");
  const int n = qr->width;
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
