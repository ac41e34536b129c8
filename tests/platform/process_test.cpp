// The command tail, running a command through COMSPEC, and the processors
// the process may use.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"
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
}

// An interpreter that cannot be started is told from one that ran.
TEST_F(RunCommandTest, InterpreterThatCannotBeStarted) {
  if (testing_support::under_emulator()) GTEST_SKIP() << testing_support::kEmulatorHidesFailedStarts;
  setenv("COMSPEC", (dir_ / "no-such-shell").c_str(), 1);
  int status = -1;
  EXPECT_EQ(platform::run_command("true", &status), platform::RunResult::CannotStart);
}

// The processors that the process may run on, not those of the machine: one
// in a process bound to one (as `taskset -c 0` binds it).
TEST(UsableProcessors, FollowTheAffinityMask) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    cpu_set_t all, one;
    if (sched_getaffinity(0, sizeof all, &all) != 0) _exit(2);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
    _exit(platform::usable_processors() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  platform::sys().sched_getaffinity = [](pid_t, size_t, cpu_set_t* set) {
    CPU_ZERO(set);
    for (int cpu : {1, 4, 9}) CPU_SET(cpu, set);
    return 0;
  };
  EXPECT_EQ(platform::usable_processors(), 3u);
  platform::sys().sched_getaffinity = [](pid_t, size_t, cpu_set_t*) {
    errno = EINVAL;
    return -1;
  };
  EXPECT_EQ(platform::usable_processors(), 1u);
  platform::sys() = platform::host_sys();
}

}  // namespace
