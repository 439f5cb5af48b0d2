#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace lumora {

namespace {

std::string os_error(int code) {
  char buf[256];
  // GNU strerror_r returns the message, possibly not in buf.
  return std::string(strerror_r(code, buf, sizeof buf));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Children not yet waited for. A child is reaped only under this lock, so a
// process id in the set always names our child (never a reused id).
struct Registry {
  std::mutex mutex;
  std::set<pid_t> running;
  // Groups whose leader is reaped but which still hold processes it started
  // (an export left running by a script stopped at its time limit).
  std::set<pid_t> left_behind;
  bool closing = false;
};

// Forgets groups with no process left, so an id is never kept once the
// system may hand it out again. Called under the registry lock.
void prune_left_behind(Registry& r) {
  for (auto it = r.left_behind.begin(); it != r.left_behind.end();)
    it = ::kill(-*it, 0) == 0 ? std::next(it) : r.left_behind.erase(it);
}

Registry& registry() {
  static Registry* r = new Registry;  // outlives every thread at exit
  return *r;
}

// waitpid under the registry lock; forgets the child once it is reaped.
pid_t reap(pid_t pid, int& status, int flags) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  pid_t got;
  do {
    got = ::waitpid(pid, &status, flags);
  } while (got < 0 && errno == EINTR);
  if (got == pid || (got < 0 && errno == ECHILD)) {
    r.running.erase(pid);
    prune_left_behind(r);
    if (::kill(-pid, 0) == 0) r.left_behind.insert(pid);
  }
  return got;
}

}  // namespace

struct ChildProcess::Impl {
  pid_t pid = -1;
  bool reaped = false;
  uint32_t exit_code = 0;
  int out_fd = -1;
  int err_fd = -1;
  std::string out;
  std::string err;

  ~Impl() {
    close_fd(out_fd);
    close_fd(err_fd);
  }

  // Reads what is ready on one pipe, at most `max_reads` buffers so a child
  // that writes without pause cannot keep us from checking the clock; closes
  // the pipe at end of file.
  bool read_ready(int& fd, std::string& into, std::string& error, int max_reads = 16) {
    char buf[65536];
    for (int i = 0; i < max_reads; ++i) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) {
        close_fd(fd);
        return true;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      error = os_error(errno);
      close_fd(fd);
      return false;
    }
    return true;
  }

  void record_status(int status) {
    reaped = true;
    if (WIFEXITED(status)) exit_code = static_cast<uint32_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) exit_code = 128u + static_cast<uint32_t>(WTERMSIG(status));
    else exit_code = 1;
  }
};

namespace {
bool registry_has(pid_t pid) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.running.count(pid) != 0;
}
}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::~ChildProcess() = default;

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const std::vector<std::string>& command_line) {
  if (command_line.empty()) return Error{os_error(EINVAL)};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Error{os_error(errno)};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    Error error{os_error(errno)};
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return error;
  }
  auto close_all = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) ::close(fd);
  };

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The child starts with no blocked signals and default handlers, whatever
  // the calling thread (a GUI main loop, a worker) had set up.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Its own process group, so that closing the program can end it together
  // with what it started (an office suite export, a download).
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.reserve(command_line.size() + 1);
  for (const auto& a : command_line) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.closing) {
      rc = ECANCELED;
    } else {
      rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
      if (rc == 0) r.running.insert(pid);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_all();
    return Error{os_error(rc)};
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->out_fd = out_pipe[0];
  impl->err_fd = err_pipe[0];
  for (int fd : {impl->out_fd, impl->err_fd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

Status ChildProcess::drain(std::chrono::milliseconds timeout) {
  auto& d = *impl_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd fds[2];
    nfds_t n = 0;
    if (d.out_fd >= 0) fds[n++] = {d.out_fd, POLLIN, 0};
    if (d.err_fd >= 0) fds[n++] = {d.err_fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    if (n == 0) {
      // Both pipes are closed: nothing to wait for but the time itself.
      if (left.count() > 0) ::poll(nullptr, 0, static_cast<int>(left.count()));
      return {};
    }
    int r = ::poll(fds, n, static_cast<int>(left.count()));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error{os_error(errno)};
    }
    if (r == 0) return {};
    std::string error;
    if (d.out_fd >= 0 && !d.read_ready(d.out_fd, d.out, error)) return Error{error};
    if (d.err_fd >= 0 && !d.read_ready(d.err_fd, d.err, error)) return Error{error};
    // Both outputs just ended: the child is most likely ending too, so let
    // the caller ask now instead of after the rest of the pause.
    if (d.out_fd < 0 && d.err_fd < 0) return {};
    if (std::chrono::steady_clock::now() >= deadline) return {};
  }
}

Result<ChildProcess::State> ChildProcess::poll() {
  auto& d = *impl_;
  if (d.reaped) return State::exited;
  int status = 0;
  const pid_t r = reap(d.pid, status, WNOHANG);
  if (r == d.pid) {
    d.record_status(status);
    return State::exited;
  }
  if (r == 0) return State::running;
  return Error{os_error(errno)};
}

Status ChildProcess::collect_rest() {
  auto& d = *impl_;
  // The child has ended, so everything it wrote is already in the pipes;
  // read to the end of what is there, never waiting for a process it left
  // behind that still holds a copy of the pipe.
  // A pipe holds at most 1 MiB (the system's ceiling); more than that can
  // only come from such a leftover process.
  std::string error;
  if (d.out_fd >= 0 && !d.read_ready(d.out_fd, d.out, error, 32)) return Error{error};
  if (d.err_fd >= 0 && !d.read_ready(d.err_fd, d.err, error, 32)) return Error{error};
  close_fd(d.out_fd);
  close_fd(d.err_fd);
  return {};
}

void ChildProcess::terminate() {
  auto& d = *impl_;
  if (d.reaped) return;
  int status = 0;
  ::kill(d.pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (reap(d.pid, status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (registry_has(d.pid)) {
    ::kill(d.pid, SIGKILL);
    reap(d.pid, status, 0);
  }
  d.reaped = true;
  d.exit_code = 1;
}

void end_child_processes_for_exit() {
  auto& r = registry();
  std::set<pid_t> groups;
  {
    std::lock_guard lock(r.mutex);
    r.closing = true;
    prune_left_behind(r);
    groups = r.running;
    groups.insert(r.left_behind.begin(), r.left_behind.end());
    for (pid_t g : groups) ::kill(-g, SIGTERM);
  }
  // A moment to clean up (a download removes its temporary file), then the
  // rest of each group is killed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < deadline) {
    bool any = false;
    for (pid_t g : groups) any = any || ::kill(-g, 0) == 0;
    if (!any) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t g : groups) ::kill(-g, SIGKILL);
}

bool closing_for_exit() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.closing;
}

uint32_t ChildProcess::exit_code() const { return impl_->exit_code; }
std::string& ChildProcess::stdout_bytes() { return impl_->out; }
std::string& ChildProcess::stderr_bytes() { return impl_->err; }

}  // namespace lumora
