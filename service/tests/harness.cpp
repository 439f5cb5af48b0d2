/*
 * Runs the service binary as a child process for each test and talks to it over HTTP on the
 * loopback address. ServiceProcess starts the binary on port 0 with a data directory, learns the
 * chosen port from its first stdout line, and on destruction stops it and removes the directory it
 * owns. ServiceTest holds one such process, sends JSON, multipart or bodiless requests with an
 * optional bearer token and turns the answers into Reply. dev_login walks the development login
 * flow to get a token.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

namespace lumora::service::testing {

namespace fs = std::filesystem;

ServiceProcess::ServiceProcess(std::vector<std::string> extra_args, fs::path data, bool owns_data) {
  std::random_device rd;
  // The directory is removed at destruction when it was made here or the caller hands it over, as
  // restart does.
  owns_data_ = data.empty() || owns_data;
  // The pid and a random number keep concurrent test processes from sharing a directory.
  data_ = data.empty() ? fs::temp_directory_path() /
                           ("lumora-service-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()))
                     : data;
  fs::create_directories(data_);
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {LUMORA_SERVICE_BIN, "--port", "0", "--data", data_.string(), "--threads", "16"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = fork();
  // The child's stdout becomes the pipe's write end; if execv fails, the child exits with 127, the
  // pipe closes without a listening line, and the parent throws.
  if (pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  // The service prints "lumora-service listening on http://HOST:PORT".
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  close(out[0]);
  auto colon = line.rfind(':');
  if (colon == std::string::npos || line.find("listening") == std::string::npos)
    throw std::runtime_error("service did not start: " + line);
  port_ = std::stoi(line.substr(colon + 1));
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) {
    // Sends SIGTERM first, then polls up to 100 times 20 ms apart (about two seconds) before a
    // SIGKILL and a blocking wait, so the child is reaped either way.
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (owns_data_) fs::remove_all(data_, ec);
}

json Reply::json_body() const { return json::parse(body, nullptr, false); }

std::string Reply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

std::string Reply::detail() const {
  json j = json_body();
  if (j.is_object() && j.contains("detail") && j["detail"].is_string()) return j["detail"];
  return "";
}

bool has_chinese(const std::string& s) {
  // UTF-8 lead bytes 0xE4..0xE9 cover U+4E00..U+9FFF.
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Only the lead byte is checked, and two bytes must follow it; "中" is E4 B8 AD, so it counts.
    if (c >= 0xE4 && c <= 0xE9) return true;
  }
  return false;
}

void ServiceTest::SetUp() {
  // A service that answers and closes before a large body is all sent must
  // fail the request, not kill the test process.
  signal(SIGPIPE, SIG_IGN);
  svc_ = std::make_unique<ServiceProcess>(service_args());
}

void ServiceTest::TearDown() { svc_.reset(); }

// The old process keeps its directory when destroyed. The new one starts with only extra_args, not
// service_args(), and takes over the directory so that it is removed at the end.
void ServiceTest::restart(std::vector<std::string> extra_args) {
  fs::path dir = svc_->data_dir();
  svc_->keep_data();
  svc_.reset();
  svc_ = std::make_unique<ServiceProcess>(std::move(extra_args), dir, true);
}

httplib::Client ServiceTest::client() const {
  httplib::Client c("127.0.0.1", svc_->port());
  c.set_read_timeout(30, 0);
  c.set_connection_timeout(5, 0);
  return c;
}

namespace {
// With an empty token, no Authorization header is sent, so the request is anonymous.
httplib::Headers auth_headers(const std::string& token) {
  httplib::Headers h;
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  return h;
}
Reply to_reply(const httplib::Result& r) {
  Reply out;
  // A request that got no answer gives a default-constructed Reply.
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  out.headers = r->headers;
  return out;
}
}  // namespace

std::string dev_login(int port, const std::string& name) {
  httplib::Client c("127.0.0.1", port);
  std::random_device rd;
  // Two random numbers keep tickets distinct across calls, and the prefix and digits fit the
  // service's ticket pattern.
  std::string ticket = "dt_test" + std::to_string(rd()) + std::to_string(rd());
  auto cfg = c.Get(("/api/v1/wechat/web-login-url?next=%2Fstatic%2Fwechat-callback.html&ticket=" + ticket).c_str());
  EXPECT_TRUE(cfg && cfg->status == 200) << (cfg ? cfg->body : "no answer");
  json body = {{"ticket", ticket}};
  if (!name.empty()) body["full_name"] = name;
  // Confirming is accepted only from a local peer, and this client connects to 127.0.0.1. The name
  // picks the account, and an empty name picks the default teacher.
  auto ok = c.Post("/api/v1/wechat/dev-confirm", body.dump(), "application/json");
  EXPECT_TRUE(ok && ok->status == 200) << (ok ? ok->body : "no answer");
  // One poll is enough because the ticket is already confirmed; this poll claims the ticket and
  // receives its only token.
  auto poll = c.Get(("/api/v1/wechat/web-login-poll?ticket=" + ticket).c_str());
  json j = poll ? json::parse(poll->body, nullptr, false) : json();
  EXPECT_TRUE(j.is_object() && j.value("logged_in", false)) << (poll ? poll->body : "no answer");
  // Returns an empty string when a step failed, after the EXPECT checks have recorded the failure.
  return j.is_object() ? j.value("token", std::string()) : std::string();
}

std::string ServiceTest::login(const std::string& username, const std::string& full_name) {
  // The name chooses the account, so username is used only when full_name is empty.
  return dev_login(svc_->port(), full_name.empty() ? username : full_name);
}

Reply ServiceTest::get(const std::string& path, const std::string& token) {
  auto c = client();
  return to_reply(c.Get(path.c_str(), auth_headers(token)));
}

Reply ServiceTest::del(const std::string& path, const std::string& token) {
  auto c = client();
  return to_reply(c.Delete(path.c_str(), auth_headers(token)));
}

Reply ServiceTest::send(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& content_type, const std::string& token) {
  auto c = client();
  auto h = auth_headers(token);
  if (method == "POST") return to_reply(c.Post(path.c_str(), h, body, content_type.c_str()));
  if (method == "PUT") return to_reply(c.Put(path.c_str(), h, body, content_type.c_str()));
  if (method == "PATCH") return to_reply(c.Patch(path.c_str(), h, body, content_type.c_str()));
  if (method == "DELETE") return to_reply(c.Delete(path.c_str(), h, body, content_type.c_str()));
  throw std::invalid_argument("method " + method);
}

Reply ServiceTest::post(const std::string& path, const json& body, const std::string& token) {
  return send("POST", path, body.dump(), "application/json", token);
}
Reply ServiceTest::put(const std::string& path, const json& body, const std::string& token) {
  return send("PUT", path, body.dump(), "application/json", token);
}
Reply ServiceTest::patch(const std::string& path, const json& body, const std::string& token) {
  return send("PATCH", path, body.dump(), "application/json", token);
}

Reply ServiceTest::upload(const std::string& path, const httplib::MultipartFormDataItems& items,
                          const std::string& token) {
  auto c = client();
  return to_reply(c.Post(path.c_str(), auth_headers(token), items));
}

void ServiceTest::expect_error(const Reply& r, int status) {
  EXPECT_EQ(r.status, status) << r.body;
  json j = r.json_body();
  // ASSERT returns from this function early, so the later checks run only on a JSON object with a
  // string detail.
  ASSERT_TRUE(j.is_object()) << "error answer is not JSON: " << r.body;
  ASSERT_TRUE(j.contains("detail") && j["detail"].is_string()) << r.body;
  EXPECT_TRUE(has_chinese(j["detail"].get<std::string>())) << "detail not Chinese: " << r.body;
}

}  // namespace lumora::service::testing
