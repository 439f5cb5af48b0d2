/*
 * Tests TaskQueue using a Gate that keeps tasks blocked inside pass() until release(). This lets a
 * test count how many tasks run at the same time and decide when they finish. The tests cover
 * render-pool concurrency, arrival order on one thread, stop() dropping queued work while the
 * running task completes, and the destructor discarding its queue.
 */
#include "core/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Holds tasks until opened; counts how many are waiting in it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int inside = 0;
  void pass() {
    std::unique_lock lock(m);
    ++inside;
    cv.notify_all();
    // The arrival is counted and announced before blocking, so wait_inside sees a task that has
    // started even though it cannot finish until release().
    cv.wait(lock, [&] { return open; });
  }
  bool wait_inside(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 5s, [&] { return inside >= n; });
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST(TaskQueue, RenderWorkersNeverMakeOneRenderWaitBehindAnother) {
  lumora::TaskQueue pool(lumora::kRenderWorkers);
  Gate gate;
  // Three long renders (two of them of one presentation, waiting on each
  // other) and a fourth of another presentation: all are under way at once.
  for (int i = 0; i < 4; ++i) pool.post([&] { gate.pass(); });
  // All four tasks stay blocked in pass(), so reaching 4 proves the pool has at least four
  // workers. With fewer workers, the fourth task would stay queued and the 5-second wait would
  // fail.
  EXPECT_TRUE(gate.wait_inside(4)) << "only " << gate.inside << " ran at once";
  gate.release();
  EXPECT_TRUE(pool.wait_idle(std::chrono::steady_clock::now() + 5s));
}

TEST(TaskQueue, OneThreadRunsTasksInArrivalOrder) {
  lumora::TaskQueue worker(1);
  std::mutex m;
  std::vector<int> order;
  for (int i = 0; i < 20; ++i)
    worker.post([&, i] {
      std::lock_guard lock(m);
      order.push_back(i);
    });
  ASSERT_TRUE(worker.wait_idle(std::chrono::steady_clock::now() + 5s));
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(TaskQueue, StopDropsQueuedWorkAndLetsTheRunningTaskFinish) {
  std::atomic<int> ran{0};
  Gate gate;
  auto queue = std::make_unique<lumora::TaskQueue>(1);
  queue->post([&] {
    gate.pass();
    ++ran;
  });
  ASSERT_TRUE(gate.wait_inside(1));
  for (int i = 0; i < 5; ++i) queue->post([&] { ++ran; });
  queue->stop();
  queue->post([&] { ++ran; });  // refused once stopped
  // The first task is still held by the gate, so the queue cannot be idle. A 50ms deadline is
  // enough to show this without slowing the suite.
  EXPECT_FALSE(queue->wait_idle(std::chrono::steady_clock::now() + 50ms));
  gate.release();
  EXPECT_TRUE(queue->wait_idle(std::chrono::steady_clock::now() + 5s));
  queue.reset();
  // Only the gated task counts. The five tasks queued before stop() and the one posted after it
  // never run.
  EXPECT_EQ(ran.load(), 1);
}

TEST(TaskQueue, DestroyingAQueueDropsWhatIsQueued) {
  std::atomic<int> ran{0};
  Gate gate;
  std::thread opener;
  {
    lumora::TaskQueue queue(1);
    queue.post([&] { gate.pass(); });
    ASSERT_TRUE(gate.wait_inside(1));
    for (int i = 0; i < 5; ++i) queue.post([&] { ++ran; });
    // The queue's destructor runs at the closing brace while the first task is still blocked. This
    // thread opens the gate 50ms later, so the destructor has to wait for the running task while
    // dropping the five queued ones, and ran stays 0.
    opener = std::thread([&] {
      std::this_thread::sleep_for(50ms);
      gate.release();
    });
  }
  opener.join();
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
