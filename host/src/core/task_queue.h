#pragma once
// Background threads for command bodies: a queue served by up to N threads,
// started as work arrives. One thread gives the serial worker (arrival
// order); more give the render workers, where each call gets a thread of its
// own while fewer than N run.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora {

// Renders running at once: each waits minutes on a download or an export,
// so one must never wait behind another; the bound only protects the machine.
inline constexpr unsigned kRenderWorkers = 16;

class TaskQueue {
 public:
  explicit TaskQueue(unsigned max_threads);
  ~TaskQueue();  // drops queued tasks, waits for running ones, joins
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void post(std::function<void()> task);

  // Drops every queued task and refuses new ones; running tasks go on.
  void stop();
  // Waits until no task runs, or until `deadline`; true when none runs.
  bool wait_idle(std::chrono::steady_clock::time_point deadline);

 private:
  void serve();

  const unsigned max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idle_changed_;
  std::deque<std::function<void()>> tasks_;
  unsigned waiting_ = 0;  // threads waiting for a task
  unsigned running_ = 0;  // tasks being run
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lumora
