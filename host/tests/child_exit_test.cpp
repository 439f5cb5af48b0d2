#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"

namespace {

using namespace std::chrono_literals;

// Running, and not merely a zombie waiting for its parent.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Closing the program ends its scripts and what they started, and starts no
// more. In a child process of the test, since there is no way back.
TEST(ChildProcessExitDeathTest, ClosingEndsChildrenWithWhatTheyStartedAndStartsNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto started = lumora::ChildProcess::start({"sh", "-c", "sleep 30 & echo $!; wait"});
        if (!started.ok()) std::_Exit(10);
        auto& child = *started;
        while (child->stdout_bytes().find('\n') == std::string::npos)
          if (!child->drain(100ms).ok()) std::_Exit(11);
        const pid_t grandchild = std::stoi(child->stdout_bytes());
        const auto start = std::chrono::steady_clock::now();
        lumora::end_child_processes_for_exit();
        while (child->poll().value() == lumora::ChildProcess::State::running || alive(grandchild)) {
          if (std::chrono::steady_clock::now() - start > 2s) std::_Exit(12);
          std::this_thread::sleep_for(10ms);
        }
        if (!lumora::closing_for_exit()) std::_Exit(13);
        std::_Exit(lumora::ChildProcess::start({"true"}).ok() ? 14 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A script stopped at its time limit may leave behind what it started (an
// export still running); closing the program ends that too.
TEST(ChildProcessExitDeathTest, ClosingEndsWhatAStoppedScriptLeftBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto started = lumora::ChildProcess::start({"sh", "-c", "trap '' TERM; sleep 30 & echo $!; exec sleep 30"});
        if (!started.ok()) std::_Exit(10);
        auto& child = *started;
        while (child->stdout_bytes().find('\n') == std::string::npos)
          if (!child->drain(100ms).ok()) std::_Exit(11);
        const pid_t left = std::stoi(child->stdout_bytes());
        child->terminate();
        if (!alive(left)) std::_Exit(12);
        const auto start = std::chrono::steady_clock::now();
        lumora::end_child_processes_for_exit();
        while (alive(left)) {
          if (std::chrono::steady_clock::now() - start > 2s) std::_Exit(13);
          std::this_thread::sleep_for(10ms);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
