// The fixture of the file-service tests: a fresh temporary directory as
// the current one, and no fault planned before or after.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/fault_plan.h"
#include "tests/support/test_support.h"

class FileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cwd_.enter(dir_.path()));
    platform::disarm_fault();
  }
  void TearDown() override { platform::disarm_fault(); }
  std::string path(const std::string& name) { return dir_ / name; }

  testing_support::TempDir dir_;
  testing_support::CurrentDirectory cwd_;
};
