#include "server.h"

#include <iostream>
#include <map>
#include <regex>

#include "registry.h"
#include "static_assets.h"

namespace lumora::service {

namespace fs = std::filesystem;

std::string content_type_for(const std::string& name) {
  static const std::map<std::string, std::string> types = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"m3u8", "application/vnd.apple.mpegurl"},
      {"ts", "video/mp2t"},
      {"mp4", "video/mp4"},
      {"m4a", "audio/mp4"},
      {"webm", "video/webm"},
      {"ogg", "audio/ogg"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
  };
  auto dot = name.rfind('.');
  if (dot != std::string::npos) {
    std::string ext = name.substr(dot + 1);
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto it = types.find(ext);
    if (it != types.end()) return it->second;
  }
  return "application/octet-stream";
}

namespace {

std::string default_detail(int status) {
  switch (status) {
    case 400: return "请求格式错误";
    case 401: return "未登录，请先扫码登录";
    case 403: return "没有权限执行此操作";
    case 404: return "请求的资源不存在";
    case 405: return "不支持该请求方法";
    case 413: return "上传内容过大，超出服务允许的大小";
    case 414: return "请求地址过长";
    case 415: return "不支持的内容类型";
    case 422: return "请求数据格式不正确";
    case 429: return "操作过于频繁，请稍后再试";
    default: return status >= 500 ? "服务内部错误，请稍后重试" : "请求失败";
  }
}

void add_cors(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  if (res.has_header("Vary")) return;  // already done (error handler and post-routing both run)
  std::string origin = req.get_header_value("Origin");
  if (!origin.empty() && ctx.origin_allowed(origin)) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Expose-Headers", "Content-Disposition, Content-Length");
  }
  res.set_header("Vary", "Origin");
}

// cpp-httplib has no call to serve a socket opened elsewhere; its listening
// socket is a protected member, set here for socket activation.
class ActivatableServer : public httplib::Server {
 public:
  void adopt_listening_socket(int fd) {
    svr_sock_ = fd;
    adopted_ = true;
    // The accept loop wakes now and then, so stopping can simply let go.
    set_idle_interval(0, 100000);
  }
  // systemd keeps listening on the socket it handed over and starts us again
  // on the next connection; Server::stop() would shut it down for good.
  void stop_serving() {
    if (adopted_) svr_sock_ = INVALID_SOCKET;
    else stop();
  }

 private:
  bool adopted_ = false;
};

}  // namespace

Service::Service(Settings settings) : server_(std::make_unique<ActivatableServer>()) {
  fs::create_directories(settings.data_dir / "files");
  db_ = std::make_unique<Db>(settings.data_dir / "lumora.sqlite3");
  int threads = settings.threads > 0 ? settings.threads : 8;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  // Our bounded readers decide; this only lets them read a refused body's tail.
  server_->set_payload_max_length(settings.max_upload_bytes + kRefusedBodyDrainBytes);
  // Small JSON answers must not wait for delayed ACKs (Nagle).
  server_->set_tcp_nodelay(true);
  // Closing a kept-alive connection after a few requests races with clients
  // that reuse it (they see a reset); keep connections for many requests.
  server_->set_keep_alive_max_count(10000);
  server_->set_keep_alive_timeout(3);
  server_->set_read_timeout(30, 0);
  server_->set_write_timeout(30, 0);
  ctx_ = std::make_unique<ServiceContext>(std::move(settings), *server_, *db_);

  for (const Module& m : service_modules()) db_->migrate(m.name, m.schema());
  for (const Module& m : service_modules())
    if (m.seed) m.seed(*ctx_);
  for (const Module& m : service_modules()) m.register_routes(*ctx_);
  install_framework_routes();
}

Service::~Service() {
  if (ctx_) ctx_->run_shutdown_hooks();
}

void Service::install_framework_routes() {
  ServiceContext& ctx = *ctx_;

  // Preflight: any path, for allowed origins.
  server_->Options(R"(.*)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    std::string origin = req.get_header_value("Origin");
    if (!origin.empty() && ctx.origin_allowed(origin)) {
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
      res.set_header("Access-Control-Max-Age", "600");
    }
  });

  // Embedded static pages. Module routes under /static/ were registered
  // earlier and win.
  auto assets = std::make_shared<std::map<std::string, std::string_view>>();
  for (auto& a : embedded_static_assets()) (*assets)[a.path] = a.bytes;
  ctx.get(R"(/static/(.+))", [assets](Call& c) {
    auto it = assets->find(c.capture(1));
    if (it == assets->end()) fail(404, "页面不存在");
    c.reply_bytes(std::string(it->second), content_type_for(it->first));
  });

  // Stored files under generated names only.
  ctx.get(R"(/files/([a-z_]+)/([0-9a-f]{32}(?:\.[a-z0-9]{1,8})?))", [](Call& c) {
    fs::path file = c.ctx.settings.data_dir / "files" / c.capture(1) / c.capture(2);
    if (!fs::is_regular_file(file)) fail(404, "文件不存在或已被删除");
    c.reply_file(file, content_type_for(c.capture(2)));
  });

  // Oversized bodies are refused from their headers, before any of it is read.
  server_->set_pre_routing_handler([&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!ctx.refuse_oversized(req, res)) return httplib::Server::HandlerResponse::Unhandled;
    add_cors(ctx, req, res);
    return httplib::Server::HandlerResponse::Handled;
  });

  server_->set_post_routing_handler([&ctx](const httplib::Request& req, httplib::Response& res) {
    add_cors(ctx, req, res);
  });

  // Status answers without a body (unknown route, too large, ...) become JSON.
  server_->set_error_handler(httplib::Server::HandlerWithResponse(
      [&ctx](const httplib::Request& req, httplib::Response& res) {
    if (res.body.empty()) {
      res.set_content(json{{"detail", default_detail(res.status)}}.dump(), "application/json; charset=utf-8");
    }
    add_cors(ctx, req, res);
    return httplib::Server::HandlerResponse::Handled;
  }));

  server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 400;
    res.set_content(json{{"detail", "请求无法处理"}}.dump(), "application/json; charset=utf-8");
  });
}

int Service::bind() {
  const Settings& s = ctx_->settings;
  if (s.listen_fd >= 0) {
    static_cast<ActivatableServer&>(*server_).adopt_listening_socket(s.listen_fd);
    return s.port;
  }
  if (s.port == 0) {
    int port = server_->bind_to_any_port(s.host);
    if (port <= 0) throw std::runtime_error("cannot bind " + s.host);
    ctx_->settings.port = port;
    return port;
  }
  if (!server_->bind_to_port(s.host, s.port))
    throw std::runtime_error("cannot bind " + s.host + ":" + std::to_string(s.port));
  return s.port;
}

void Service::run() { server_->listen_after_bind(); }

void Service::stop() { static_cast<ActivatableServer&>(*server_).stop_serving(); }

}  // namespace lumora::service
