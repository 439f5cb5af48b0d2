#include "core/task_queue.h"

namespace lumora {

TaskQueue::TaskQueue(unsigned max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskQueue::~TaskQueue() {
  stop();
  for (auto& t : threads_) t.join();
}

void TaskQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    // A new thread when every thread is busy, until the bound.
    if (waiting_ < tasks_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { serve(); });
  }
  ready_.notify_one();
}

void TaskQueue::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  ready_.notify_all();
  // `dropped` is destroyed here, outside the lock: a task's captures may
  // hold things whose destructors take time.
}

bool TaskQueue::wait_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_changed_.wait_until(lock, deadline, [this] { return running_ == 0 && tasks_.empty(); });
}

void TaskQueue::serve() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --waiting_;
      if (stopping_ || tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      ++running_;
    }
    task();
    task = nullptr;
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    idle_changed_.notify_all();
  }
}

}  // namespace lumora
