// The fixture of the file-service tests: a fresh temporary directory as
// the current one, no directory remembered from an earlier test, and no
// fault planned before or after.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/fault_plan.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

class FileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cwd_.enter(dir_.path()));
    platform::forget_names();
    platform::disarm_fault();
  }
  void TearDown() override { platform::disarm_fault(); }
  std::string path(const std::string& name) { return dir_ / name; }

  testing_support::TempDir dir_;
  testing_support::CurrentDirectory cwd_;
};
