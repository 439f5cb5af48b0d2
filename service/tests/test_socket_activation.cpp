// Started by systemd socket activation, the service serves the socket it is
// given (fd 3, LISTEN_FDS/LISTEN_PID) and binds nothing itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

// Runs the service with `fd` handed over as its one listening socket; returns its pid.
pid_t start_activated(int fd, const fs::path& data) {
  pid_t pid = fork();
  if (pid == 0) {
    if (fd != 3) {
      dup2(fd, 3);
      close(fd);
    }
    fcntl(3, F_SETFD, 0);
    setenv("LISTEN_FDS", "1", 1);
    setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string bin = LUMORA_SERVICE_BIN, d = data.string();
    execl(bin.c_str(), bin.c_str(), "--port", "1", "--data", d.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int wait_exit(pid_t pid, int seconds) {
  int status = 0;
  for (int i = 0; i < seconds * 50; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -2;
}

struct TempData {
  fs::path path = fs::temp_directory_path() / ("lumora-activation-" + std::to_string(getpid()));
  TempData() { fs::create_directories(path); }
  ~TempData() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(SocketActivation, ServesThePassedSocket) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(sock, 16), 0);
  socklen_t len = sizeof addr;
  getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  TempData data;
  // Like systemd, the test keeps its own copy of the socket throughout.
  pid_t pid = start_activated(sock, data.path);

  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(5, 0);
  auto res = c.Get("/api/v1/wechat/web-me");
  ASSERT_TRUE(res) << "no answer on the passed socket";
  EXPECT_EQ(res->status, 401);
  EXPECT_TRUE(fs::exists(data.path / "lumora.sqlite3"));

  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10), 0);
  // Still listening for the next start: a stopped service must not have shut
  // the socket down.
  pid = start_activated(sock, data.path);
  close(sock);
  auto again = c.Get("/api/v1/wechat/web-me");
  ASSERT_TRUE(again) << "the socket died with the first service";
  EXPECT_EQ(again->status, 401);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10), 0);
}

TEST(SocketActivation, RefusesAPassedFileThatIsNoListeningSocket) {
  TempData data;
  int file = open((data.path / "not-a-socket").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  pid_t pid = start_activated(file, data.path);
  close(file);
  EXPECT_EQ(wait_exit(pid, 10), 1);
}

}  // namespace
