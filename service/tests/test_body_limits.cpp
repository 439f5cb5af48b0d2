// Bodies are bounded before they are read: an oversized Content-Length is
// refused from the headers, a chunked body stops being read at the route's
// limit, and every refusal is a 413 with a Chinese detail.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "harness.h"

namespace lumora::service::testing {

namespace {

// A raw connection: the tests send only part of what the headers announce.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};  // a service still waiting for the body would stall the read
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { close(fd_); }
  bool connected() const { return connected_; }
  void send_all(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;  // the service may close early; that is allowed
      off += static_cast<size_t>(n);
    }
  }
  // Everything until the service closes or the read times out.
  std::string receive() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      if (out.find("\r\n\r\n") != std::string::npos && out.find("}") != std::string::npos) break;
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

int status_line(const std::string& response) {
  if (response.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(response.substr(9, 3));
}

std::string body_of(const std::string& response) {
  auto p = response.find("\r\n\r\n");
  return p == std::string::npos ? "" : response.substr(p + 4);
}

}  // namespace

class BodyLimits : public ServiceTest {
 protected:
  std::vector<std::string> service_args() const override { return {"--max-video-mb", "1"}; }

  std::string ask(const std::string& head, const std::string& body_part) {
    RawConnection c(service().port());
    EXPECT_TRUE(c.connected());
    c.send_all(head + body_part);
    return c.receive();
  }
};

TEST_F(BodyLimits, ContentLengthAboveTheRouteLimitIsRefusedUnread) {
  std::string t = login();
  struct Case {
    std::string path;
    std::string length;
  };
  // Only the headers are sent: an answer proves nothing waited for the body.
  // (A body only a few MB too large is read and dropped so its sender sees
  // the answer; these are far larger.)
  const std::vector<Case> cases = {
      {"/api/v1/online-exams/1/enter", std::to_string(64u << 20)},          // JSON without login
      {"/api/v1/question/generate", "536870912"},
      {"/api/v1/video-lesson/upload", std::to_string(64u << 20)},           // above its 1 MB limit
      {"/api/v1/no-such-route", std::to_string(3u << 20)},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    std::string r = ask("POST " + c.path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + t +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + c.length + "\r\n\r\n",
                        "{\"a\":");
    EXPECT_EQ(status_line(r), 413) << c.path << "\n" << r.substr(0, 200);
    EXPECT_TRUE(has_chinese(body_of(r))) << r;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
  }
  // An upload without a login is refused from its headers too.
  std::string stranger = ask("POST /api/v1/desktop/ppts/upload HTTP/1.1\r\nHost: x\r\n"
                             "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 1000000\r\n\r\n",
                             "--b\r\n");
  EXPECT_EQ(status_line(stranger), 401) << stranger.substr(0, 200);
  // Within the limit the same route reads the body as usual.
  Reply small = upload("/api/v1/video-lesson/upload", {{"file", std::string(1000, 'x'), "a.mp4", "video/mp4"}}, t);
  EXPECT_EQ(small.status, 200) << small.body;
  EXPECT_EQ(get("/api/v1/ping").status, 200);
}

TEST_F(BodyLimits, ChunkedBodyStopsBeingReadAtTheLimit) {
  // Chunks up to just past the JSON limit and no final chunk: a service that
  // kept reading would wait for the rest.
  std::string chunks;
  const std::string piece(64 * 1024, ' ');
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
  chunks += "1\r\n{\r\n";
  for (size_t sent = 0; sent <= (2u << 20); sent += piece.size()) chunks += size_line + piece + "\r\n";
  for (const char* path : {"/api/v1/online-exams/1/enter", "/api/v1/no-such-route"}) {
    std::string r = ask(std::string("POST ") + path +
                            " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                        chunks);
    EXPECT_EQ(status_line(r), 413) << path << "\n" << r.substr(0, 200);
    EXPECT_TRUE(has_chinese(body_of(r))) << r;
  }
  // A small chunked body is read as usual.
  std::string ok = ask(
      "POST /api/v1/online-exams/999/enter HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
      "2\r\n{}\r\n0\r\n\r\n");
  EXPECT_EQ(status_line(ok), 404) << ok;
  EXPECT_EQ(get("/api/v1/ping").status, 200);
}

}  // namespace lumora::service::testing
