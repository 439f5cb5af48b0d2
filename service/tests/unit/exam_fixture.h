#pragma once
// A fresh database with every module's tables, one teacher and one paper of
// three scored questions (single choice 4, true/false 3, fill-in 3); exams
// are published from it with the settings a test needs.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "db.h"
#include "papers.h"

namespace lumora::service::testing {

class ExamRules : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Publishes the paper with these settings (exam body members).
  int64_t publish(const json& settings);
  // 2025-03-01 08:00:00 local time, the tests' "now".
  static int64_t t0();

  std::filesystem::path dir_;
  std::unique_ptr<Db> db_;
  int64_t teacher_ = 0;
  int64_t paper_ = 0;
  std::vector<int64_t> questions_;  // the paper's question ids, in order
};

}  // namespace lumora::service::testing
