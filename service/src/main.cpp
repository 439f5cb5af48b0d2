// lumora-service --port 8750 --data DIR [--host 127.0.0.1] [--public-url URL]
//                [--page-origin ORIGIN]... [--local-peer ADDR]... [--threads N]
// Started by systemd socket activation it serves the socket it was given.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "listen_socket.h"
#include "server.h"

namespace {

lumora::service::Service* g_service = nullptr;

void on_signal(int) {
  if (g_service) g_service->stop();
}

void usage() {
  std::cerr << "usage: lumora-service --port PORT --data DIR [--host HOST] [--public-url URL]\n"
               "                      [--page-origin ORIGIN]... [--local-peer ADDR]... [--threads N]\n"
               "                      [--max-upload-mb N] [--max-video-mb N] [--video-step-ms N]\n";
}

}  // namespace

int main(int argc, char** argv) {
  lumora::service::Settings s;
  // Each phone of a class keeps its connection (and a worker) while it
  // answers; 40 students must not wait for each other's connections to time out.
  s.threads = 64;
  bool have_data = false;
  bool origins_given = false;
  bool upload_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    try {
      if (a == "--port") s.port = std::stoi(value());
      else if (a == "--data") { s.data_dir = value(); have_data = true; }
      else if (a == "--host") s.host = value();
      else if (a == "--public-url") {
        s.public_url = value();
        while (!s.public_url.empty() && s.public_url.back() == '/') s.public_url.pop_back();
      } else if (a == "--page-origin") {
        if (!origins_given) s.page_origins.clear();
        origins_given = true;
        s.page_origins.push_back(value());
      } else if (a == "--local-peer") {
        s.local_peers.push_back(value());
      } else if (a == "--threads") s.threads = std::stoi(value());
      else if (a == "--max-upload-mb") { s.max_upload_bytes = std::stoull(value()) * 1024 * 1024; upload_given = true; }
      else if (a == "--max-video-mb") s.max_video_bytes = std::stoull(value()) * 1024 * 1024;
      else if (a == "--video-step-ms") s.video_step_ms = std::stoi(value());
      else if (a == "--help" || a == "-h") { usage(); return 0; }
      else { usage(); return 2; }
    } catch (const std::exception&) {
      usage();
      return 2;
    }
  }
  if (!have_data || s.port < 0 || s.port > 65535) {
    usage();
    return 2;
  }
  // The request limit must leave room for the largest single upload.
  if (!upload_given && s.max_video_bytes > s.max_upload_bytes) s.max_upload_bytes = s.max_video_bytes + 1024 * 1024;
  try {
    // Under systemd socket activation the socket's address wins over --host/--port.
    if (auto inherited = lumora::service::inherited_listen_socket()) {
      s.listen_fd = inherited->fd;
      s.host = inherited->host;
      s.port = inherited->port;
    }
    lumora::service::Service service(s);
    int port = service.bind();
    g_service = &service;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    // Tests and scripts read this line to learn the port.
    std::cout << "lumora-service listening on http://" << s.host << ":" << port << std::endl;
    service.run();
    g_service = nullptr;
  } catch (const std::exception& e) {
    std::cerr << "lumora-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
