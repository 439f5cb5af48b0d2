#pragma once
// The service: opens the database, migrates every module, registers routes,
// CORS, JSON error answers and the embedded static files.
#include <httplib.h>

#include <memory>

#include "context.h"

namespace lumora::service {

class Service {
 public:
  explicit Service(Settings settings);
  ~Service();
  // Binds; returns the port (useful with port 0). Throws on failure.
  int bind();
  // Serves until stop().
  void run();
  void stop();
  ServiceContext& context() { return *ctx_; }

 private:
  void install_framework_routes();
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<ServiceContext> ctx_;
};

// Content type for a file name's extension.
std::string content_type_for(const std::string& name);

}  // namespace lumora::service
