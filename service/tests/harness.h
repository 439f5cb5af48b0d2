#pragma once
// HTTP-level test harness: every ServiceTest starts the real lumora-service
// binary on a free loopback port with a fresh temporary data folder, and
// stops it (and removes the folder) afterwards.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora::service::testing {

using json = nlohmann::ordered_json;

class ServiceProcess {
 public:
  // With a data folder given, that folder is used and kept; else a fresh
  // temporary one is made and removed afterwards.
  explicit ServiceProcess(std::vector<std::string> extra_args = {}, std::filesystem::path data = {},
                          bool owns_data = false);
  ~ServiceProcess();
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& data_dir() const { return data_; }
  // Keeps the data folder when this process object goes (a restart takes it).
  void keep_data() { owns_data_ = false; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path data_;
  bool owns_data_ = true;
};

struct Reply {
  int status = 0;           // 0: no answer at all
  std::string body;
  httplib::Headers headers;
  json json_body() const;   // parsed body (discarded value when not JSON)
  std::string header(const std::string& name) const;
  std::string detail() const;  // json_body()["detail"] or ""
};

class ServiceTest : public ::testing::Test {
 protected:
  // Extra command-line arguments for the service of this fixture.
  virtual std::vector<std::string> service_args() const { return {}; }
  void SetUp() override;
  void TearDown() override;

  ServiceProcess& service() { return *svc_; }
  // Stops the service and starts it again on the same data with other arguments.
  void restart(std::vector<std::string> extra_args);
  httplib::Client client() const;

  // Full development login; the account is chosen by the name typed on the
  // login page (full_name, else username). Returns the bearer token.
  std::string login(const std::string& username = "teacher", const std::string& full_name = "");

  Reply get(const std::string& path, const std::string& token = "");
  Reply del(const std::string& path, const std::string& token = "");
  Reply post(const std::string& path, const json& body, const std::string& token = "");
  Reply put(const std::string& path, const json& body, const std::string& token = "");
  Reply patch(const std::string& path, const json& body, const std::string& token = "");
  // Raw body with any content type (malformed JSON tests).
  Reply send(const std::string& method, const std::string& path, const std::string& body,
             const std::string& content_type, const std::string& token = "");
  Reply upload(const std::string& path, const httplib::MultipartFormDataItems& items,
               const std::string& token = "");

  // Asserts an error answer: the status and a non-empty Chinese detail.
  static void expect_error(const Reply& r, int status);

 private:
  std::unique_ptr<ServiceProcess> svc_;
};

// Development login on the service at 127.0.0.1:port as the teacher `name`
// ("" for the default teacher); returns the bearer token ("" on failure).
std::string dev_login(int port, const std::string& name);

// True when the text contains at least one CJK character.
bool has_chinese(const std::string& s);

}  // namespace lumora::service::testing
