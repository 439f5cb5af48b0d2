#pragma once
// Background threads for command bodies: a queue served by N threads.
// One thread gives the serial worker (arrival order); more give the pool.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora {

class TaskQueue {
 public:
  explicit TaskQueue(unsigned threads);
  ~TaskQueue();  // finishes queued tasks, then joins
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void post(std::function<void()> task);

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lumora
