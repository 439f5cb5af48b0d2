#pragma once
// A child process with standard input on the null device and both outputs on
// pipes owned by this object, created without a console window. The POSIX
// version lives in platform/posix/; a Win32 version (CreateProcessW with
// CREATE_NO_WINDOW, anonymous pipes, a zero-wait query, TerminateProcess)
// implements the same class.
//
// Every error text is the operating system's message.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace lumora {

class ChildProcess {
 public:
  enum class State { running, exited };

  // Starts command_line[0] (found on the program search path unless it
  // holds a slash) with the other elements as its arguments.
  static Result<std::unique_ptr<ChildProcess>> start(const std::vector<std::string>& command_line);

  // Closes every handle. A process still running is left running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Moves whatever output is ready into the buffers, waiting up to `timeout`
  // for more, so that a child writing more than a pipe holds never stalls.
  Status drain(std::chrono::milliseconds timeout);

  // Asks, without waiting, whether the process has ended.
  Result<State> poll();

  // After poll() said `exited`: takes what is left in both pipes (without
  // waiting for processes the child left behind).
  Status collect_rest();

  // Ends the process (exit code 1 where the system lets us choose it) and
  // waits until it is gone. Errors are ignored. The processes it started are
  // left alone. On POSIX it is first asked to end (SIGTERM), so it can remove
  // its temporary files, and killed when it has not ended a moment later.
  void terminate();

  uint32_t exit_code() const;
  std::string& stdout_bytes();
  std::string& stderr_bytes();

 private:
  struct Impl;
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The program is closing: ends every child process started by ChildProcess
// that has not been waited for, together with whatever it started (each
// child runs in its own process group; a Windows version uses a job object),
// and makes start() refuse new ones. Returns within about half a second.
void end_child_processes_for_exit();

// True once end_child_processes_for_exit() has been called.
bool closing_for_exit();

}  // namespace lumora
