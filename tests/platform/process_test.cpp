// The command tail and running a command through COMSPEC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

using testing_support::exists;
using testing_support::read_bytes;
using testing_support::TempDir;

namespace {

TEST(CommandTail, JoinedWithOneBlankAndCutTo127) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"10", "My BBS"}, "10 My BBS"},
      {{"", "a", ""}, " a "},
      {{std::string(127, 'x')}, std::string(127, 'x')},
      {{std::string(100, 'x'), std::string(100, 'y')}, std::string(100, 'x') + " " + std::string(26, 'y')},
      {{std::string(127, 'x'), "more"}, std::string(127, 'x')},
      {{std::string(126, 'x'), "more"}, std::string(126, 'x') + " "},
  };
  for (const Case& c : cases) {
    testing_support::Argv args(c.args);
    EXPECT_EQ(platform::command_tail(args.argc(), args.argv()), c.tail);
  }
}

class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* comspec = std::getenv("COMSPEC");
    if (comspec) saved_comspec_ = comspec;
    had_comspec_ = comspec != nullptr;
    ASSERT_TRUE(cwd_.enter(dir_.path()));
    platform::forget_names();
  }
  void TearDown() override {
    if (had_comspec_) setenv("COMSPEC", saved_comspec_.c_str(), 1);
    else unsetenv("COMSPEC");
    unsetenv("RUN_MARK");
  }
  TempDir dir_;
  testing_support::CurrentDirectory cwd_;
  std::string saved_comspec_;
  bool had_comspec_ = false;
};

TEST_F(RunCommandTest, WithoutComspecNothingRuns) {
  for (bool empty : {false, true}) {
    if (empty) setenv("COMSPEC", "", 1);
    else unsetenv("COMSPEC");
    int status = -1;
    EXPECT_EQ(platform::run_command("echo ran > ran.txt", &status), platform::RunResult::NoInterpreter);
    EXPECT_EQ(status, -1);
    EXPECT_FALSE(exists(dir_ / "ran.txt"));
  }
}

// The interpreter gets "-c" and the command as one argument, runs in the
// current directory with a copy of the environment, and the caller waits.
TEST_F(RunCommandTest, RunsThroughTheInterpreter) {
  setenv("COMSPEC", "/bin/sh", 1);
  setenv("RUN_MARK", "marked", 1);
  int status = -1;
  ASSERT_EQ(platform::run_command("printf '%s|%s' \"$RUN_MARK\" \"$0\" > out.txt; exit 3", &status),
            platform::RunResult::Ran);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(read_bytes(dir_ / "out.txt"), "marked|/bin/sh");

  // The interpreter starts with the default signal actions, not with the
  // ones this process ignores.
  platform::start_process();
  ASSERT_EQ(platform::run_command("trap - PIPE; kill -PIPE $$", &status), platform::RunResult::Ran);
  EXPECT_EQ(status, 128 + 13);

  setenv("COMSPEC", (dir_ / "no-such-shell").c_str(), 1);
  EXPECT_EQ(platform::run_command("true", &status), platform::RunResult::CannotStart);
}

}  // namespace
